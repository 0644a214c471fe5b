#pragma once

#include <QList>
#include <QString>
#include <stdexcept>

// Root of the objects that a TCObjectList owns.
class TObject {
public:
    virtual ~TObject() = default;
};

// Error of the base list (index out of range).
class EListError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Ordered list of object references that owns its objects and carries a cursor (fIndex, -1 when there is no
// current item). The list does not keep the cursor in range: First and SetIndex may place it where no item
// is.
class TCObjectList {
public:
    TCObjectList();
    virtual ~TCObjectList();
    TCObjectList(const TCObjectList&) = delete;
    TCObjectList& operator=(const TCObjectList&) = delete;

    // Base list.
    bool OwnsObjects() const { return true; }
    int Count() const { return static_cast<int>(fItens.size()); }
    int Add(TObject* objeto); // takes ownership; returns the new index
    TObject* Items(int index) const;
    void Delete(int index);      // removes and destroys the item at index
    int Remove(TObject* objeto); // removes and destroys its first occurrence; its former index, or -1
    int IndexOf(const TObject* objeto) const;

    // Cursor.
    int GetIndex() const { return fIndex; }
    void SetIndex(int pIndex) { fIndex = pIndex; }
    void First() { fIndex = 0; }
    void Last() { fIndex = Count() - 1; }
    void Next();
    void Prior();
    void ResetIndex() { fIndex = Count() > 0 ? 0 : -1; }
    void SetFirstIndexObjList();
    void Del();
    virtual void Clear();
    static void EmptyObjectList(TCObjectList* lista);

private:
    void destruir(TObject* objeto);
    static QString mensagemIndice(int index);

    QList<TObject*> fItens;
    int fIndex = -1;
};
