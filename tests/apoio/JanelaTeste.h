#pragma once

// The main window as the tests (and the tools that show it at work) drive it: its controls found by the names
// its design gives them, and the little it keeps that no control shows. A change in the window's layout
// leaves them alone; a control renamed or gone stops the run with its name.

#include "app/NotasFiltro.h"
#include "app/Tessera.h"
#include "platform/ClientDataSet.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTableView>

// The one child of pJanela of type T named pNome: a control, or the notes table ("CDSNotas"). None, or two,
// end the run naming it: a test that drove some other control would prove nothing.
template <typename T> T* controle(const QObject& pJanela, const char* pNome) {
    const QList<T*> achados = pJanela.findChildren<T*>(QLatin1String(pNome));
    if (achados.size() != 1)
        qFatal("%lld controle(s) %s com o nome \"%s\" em %s", static_cast<long long>(achados.size()),
               T::staticMetaObject.className(), pNome, pJanela.metaObject()->className());
    return achados.first();
}

// What the grid of the main window shows of its notes table: all rows, or only those that need attention.
inline TNotasFiltro& filtroDaGrade(const TTesseraForm& pJanela) {
    auto* filtro = qobject_cast<TNotasFiltro*>(controle<QTableView>(pJanela, "griNotas")->model());
    if (!filtro) qFatal("a grade não mostra as notas pelo seu filtro");
    return *filtro;
}

// What the main window keeps and no control of it shows.
struct TJanelaTeste {
    // The notes table whose rows the grid shows.
    static TClientDataSet& notas(TTesseraForm& f) { return *f.CDSNotas; }
    // True while no action of the user runs: the window closes only then.
    static bool& livre(TTesseraForm& f) { return f.PodeFechar; }
    // True when the file in the path field came through the returns button.
    static bool& modoRetorno(TTesseraForm& f) { return f.fRetorno; }
    // Municipality of the batch loaded last, and the version last announced by the central service.
    static int& municipio(TTesseraForm& f) { return f.fMunicipio; }
    static QString& versaoNfse(TTesseraForm& f) { return f.VersaoNfse; }
    static int& idVersoes(TTesseraForm& f) { return f.IdVersoes; }
};
