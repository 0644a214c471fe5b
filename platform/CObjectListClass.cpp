/*
 * Stores raw object pointers, with Items as the bounds gate: it throws EListError, and Delete and
 * Del reach items through it. Delete takes the pointer out before destroying the object, since
 * destruir looks for references that remain. Add, Delete and Remove leave the cursor alone; Del
 * and Clear move it.
 */
#include "platform/CObjectListClass.h"

#include "platform/Falha.h"

TCObjectList::TCObjectList() = default;

TCObjectList::~TCObjectList() {
    // In a destructor this runs this class's Clear, not an override in a derived class.
    Clear();
}

QString TCObjectList::mensagemIndice(int index) {
    return QStringLiteral("Índice da lista fora dos limites (%1)").arg(index);
}

int TCObjectList::Add(TObject* objeto) {
    fItens.append(objeto);
    return Count() - 1;
}

TObject* TCObjectList::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(mensagemIndice(index).toStdString());
    return fItens[index];
}

int TCObjectList::IndexOf(const TObject* objeto) const {
    return static_cast<int>(fItens.indexOf(objeto));
}

// An object held more than once is destroyed when its last reference leaves the list, so that every object is
// destroyed exactly once.
void TCObjectList::destruir(TObject* objeto) {
    if (!fItens.contains(objeto)) delete objeto;
}

void TCObjectList::Delete(int index) {
    TObject* objeto = Items(index);
    fItens.removeAt(index);
    destruir(objeto);
}

int TCObjectList::Remove(TObject* objeto) {
    const int i = IndexOf(objeto);
    if (i >= 0) Delete(i);
    return i;
}

void TCObjectList::Next() {
    if (fIndex < Count() - 1) ++fIndex;
}

void TCObjectList::Prior() {
    if (fIndex > 0) --fIndex;
}

void TCObjectList::SetFirstIndexObjList() {
    if (fIndex >= 0) fIndex = -1;
}

// After the removal the cursor steps back one: from 2 it goes to 1, and from 0 it stays at 0 while
// items remain or becomes -1 when the list is empty.
void TCObjectList::Del() {
    int i = fIndex;
    if (i < 0) return;
    try {
        Remove(Items(i));
    } catch (const EListError& e) {
        throw EFalha::erro(QStringLiteral("Não foi possível excluir o item da lista de objetos"),
                           QString::fromStdString(e.what()));
    }
    --i;
    if (i < 0 && Count() > 0) i = 0;
    fIndex = i;
}

void TCObjectList::Clear() {
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i);
    fIndex = -1;
}

void TCObjectList::EmptyObjectList(TCObjectList* lista) {
    if (lista) lista->Clear();
}
