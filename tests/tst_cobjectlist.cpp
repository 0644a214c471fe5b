/*
 * Checks an object list that owns what is added to it, through its cursor, its deletions and its
 * cleanup. Items add to a counter when destroyed, so a test can compare objects created, still
 * held and destroyed. The cursor test runs a table of operation sequences and checks the index
 * after each step, while the others cover a failed deletion, emptying and a pointer added twice.
 * Each counter is declared before its list, because locals die in reverse order and the list's
 * destruction still writes to it.
 */
#include "platform/CObjectListClass.h"
#include "platform/Falha.h"

#include <QtTest>

namespace {

// Counts destructions so that the tests can tell each object is destroyed exactly once.
struct Contado : TObject {
    explicit Contado(int* contador) : fContador(contador) {}
    // The override makes a delete through a TObject pointer reach this count.
    ~Contado() override { ++*fContador; }
    int* fContador;
};

// Left unscoped so that the values convert to int and fit the QList<int> columns.
enum Op {
    Nova3,
    Nova1,
    Vazia,
    First,
    Last,
    Next,
    Prior,
    Reset,
    SetFirst,
    Del,
    Clear,
    SetIdx5,
    SetIdx0,
    SetIdx2
};

} // namespace

class TstCObjectList : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with cursor() by name and runs that slot once per row.
    void cursor_data();
    void cursor();
    void delForaDoLimite();
    void clearDestroiCadaObjetoUmaVez();
    void objetoRepetidoDestruidoUmaVez();
};

void TstCObjectList::cursor_data() {
    QTest::addColumn<QList<int>>("ops");
    // Needs an entry for every op, since the loop reads both lists at the same position.
    QTest::addColumn<QList<int>>("indices"); // index after each op
    QTest::addColumn<int>("contagem");

    QTest::newRow("nova: Next e Prior ficam em -1")
        << QList<int>{Vazia, Next, Prior} << QList<int>{-1, -1, -1} << 0;
    // On an empty list First still gives 0, so an index of 0 does not prove that an item exists.
    QTest::newRow("nova: Last -1, First 0, Reset -1")
        << QList<int>{Vazia, Last, First, Reset} << QList<int>{-1, -1, 0, -1} << 0;
    QTest::newRow("três: Reset e três Next")
        << QList<int>{Nova3, Reset, Next, Next, Next} << QList<int>{-1, 0, 1, 2, 2} << 3;
    // SetFirst leaves -1, one before the start, so the following Next lands on 0.
    QTest::newRow("três: Last, Prior, SetFirst, Next")
        << QList<int>{Nova3, Last, Prior, SetFirst, Next} << QList<int>{-1, 2, 1, -1, 0} << 3;
    QTest::newRow("SetFirst com -1 nada faz") << QList<int>{Nova3, SetFirst} << QList<int>{-1, -1} << 3;
    // Deleting the last item moves the index back to the new last one; deleting at 0 keeps 0, now
    // the item that followed.
    QTest::newRow("Del no 2 de três") << QList<int>{Nova3, SetIdx2, Del} << QList<int>{-1, 2, 1} << 2;
    QTest::newRow("Del no 0 de três") << QList<int>{Nova3, SetIdx0, Del} << QList<int>{-1, 0, 0} << 2;
    QTest::newRow("Del do único") << QList<int>{Nova1, SetIdx0, Del} << QList<int>{-1, 0, -1} << 0;
    QTest::newRow("Del com -1 nada faz") << QList<int>{Nova3, Del} << QList<int>{-1, -1} << 3;
    QTest::newRow("Clear") << QList<int>{Nova3, Last, Clear} << QList<int>{-1, 2, -1} << 0;
}

void TstCObjectList::cursor() {
    QFETCH(QList<int>, ops);
    QFETCH(QList<int>, indices);
    QFETCH(int, contagem);
    int destruidos = 0;
    int criados = 0;
    TCObjectList lista;
    for (int i = 0; i < ops.size(); ++i) {
        switch (ops[i]) {
        case Nova3:
            for (int k = 0; k < 3; ++k, ++criados)
                lista.Add(new Contado(&destruidos));
            break;
        case Nova1:
            lista.Add(new Contado(&destruidos));
            ++criados;
            break;
        case Vazia:
            break;
        case First:
            lista.First();
            break;
        case Last:
            lista.Last();
            break;
        case Next:
            lista.Next();
            break;
        case Prior:
            lista.Prior();
            break;
        case Reset:
            lista.ResetIndex();
            break;
        case SetFirst:
            lista.SetFirstIndexObjList();
            break;
        case Del:
            lista.Del();
            break;
        case Clear:
            lista.Clear();
            break;
        case SetIdx5:
            lista.SetIndex(5);
            break;
        case SetIdx0:
            lista.SetIndex(0);
            break;
        case SetIdx2:
            lista.SetIndex(2);
            break;
        }
        QCOMPARE(lista.GetIndex(), indices[i]);
    }
    QCOMPARE(lista.Count(), contagem);
    // With three created and one deleted, 3 - 2 requires exactly one destruction.
    QCOMPARE(destruidos, criados - contagem);
}

void TstCObjectList::delForaDoLimite() {
    int destruidos = 0;
    TCObjectList lista;
    for (int k = 0; k < 3; ++k)
        lista.Add(new Contado(&destruidos));
    lista.SetIndex(5);
    try {
        lista.Del();
        QFAIL("Del past the last item must fail");
    } catch (const EFalha& f) {
        QCOMPARE(f.tipo(), EFalha::Tipo::Erro);
        QCOMPARE(f.texto(), QStringLiteral("Não foi possível excluir o item da lista de objetos"));
        QCOMPARE(f.detalhe(), QStringLiteral("Índice da lista fora dos limites (5)"));
    }
    // The failed Del changes nothing: the items stay and the index remains 5.
    QCOMPARE(lista.Count(), 3);
    QCOMPARE(lista.GetIndex(), 5);
    QCOMPARE(destruidos, 0);
}

void TstCObjectList::clearDestroiCadaObjetoUmaVez() {
    int destruidos = 0;
    {
        TCObjectList lista;
        for (int k = 0; k < 3; ++k)
            lista.Add(new Contado(&destruidos));
        // Emptying leaves the list usable: two more objects go in, and the total reaches 3 + 2 = 5
        // when the scope ends.
        TCObjectList::EmptyObjectList(&lista);
        QCOMPARE(destruidos, 3);
        QCOMPARE(lista.GetIndex(), -1);
        for (int k = 0; k < 2; ++k)
            lista.Add(new Contado(&destruidos));
    }
    QCOMPARE(destruidos, 5); // the list's destruction frees what it still holds
    TCObjectList::EmptyObjectList(nullptr);
}

void TstCObjectList::objetoRepetidoDestruidoUmaVez() {
    int destruidos = 0;
    // The list takes ownership; these pointers serve only for comparison and dangle after Clear.
    auto* a = new Contado(&destruidos);
    auto* b = new Contado(&destruidos);
    TCObjectList lista;
    lista.Add(a);
    lista.Add(b);
    lista.Add(a);
    lista.SetIndex(2);
    lista.Del(); // the earlier occurrence of a goes, the later stays
    QCOMPARE(lista.Count(), 2);
    QCOMPARE(lista.Items(0), static_cast<TObject*>(b));
    QCOMPARE(lista.Items(1), static_cast<TObject*>(a));
    // The remaining entry still points to a, so removing its duplicate must not destroy it.
    QCOMPARE(destruidos, 0);
    QCOMPARE(lista.GetIndex(), 1);
    lista.Clear();
    // Three additions but two distinct objects, hence two destructions.
    QCOMPARE(destruidos, 2);
}

QTEST_GUILESS_MAIN(TstCObjectList)
#include "tst_cobjectlist.moc"
