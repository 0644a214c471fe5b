// Renders the main window and one message dialog of each mode to PNG files, so anyone can look at what a user
// sees. Usage: tessera-capturar-telas [PASTA]   (default: ./telas)

#include "app/Aplicacao.h"
#include "app/Tessera.h"
#include "components/CBitBtn.h"
#include "messages/Mensagens.h"

#include <QDir>
#include <QPainter>

namespace {

bool salvar(QWidget* w, const QString& arquivo) {
    w->ensurePolished();
    w->adjustSize();
    const QPixmap p = w->grab();
    QImage fundo(p.size(), QImage::Format_ARGB32);
    fundo.fill(QColor(0x4A, 0x55, 0x68)); // a desktop behind the rounded corners
    QPainter pintor(&fundo);
    pintor.drawPixmap(0, 0, p);
    pintor.end();
    return fundo.save(arquivo);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TAplicacao app(argc, argv);
    TAplicacao::aplicarAparencia();
    const QString pasta = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("telas");
    QDir().mkpath(pasta);
    bool ok = true;

    TTesseraForm janela;
    janela.show();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela_principal.png"));

    struct Caso {
        const char* nome;
        TTipoErro modo;
        const char* texto;
        const char* detalhe;
        bool abrir;
    };
    const Caso casos[] = {
        {"mensagem_informacao", teInformacao, "Arquivo carregado com sucesso.", "", false},
        {"mensagem_alerta", teAlerta,
         "Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: \"00000000000A123\" na "
         "Linha 3",
         "", false},
        {"mensagem_erro", teErro, "Municípios diferentes identificados no arquivo!", "", false},
        {"mensagem_confirma", teConfirma,
         "Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!\rDeseja efetuar o download e "
         "instalar "
         "a versão atualizada?",
         "", false},
        {"mensagem_erro_detalhes", teErro, "Não foi possível excluir o item da lista de objetos",
         "Índice da lista fora dos limites (5)", false},
        {"mensagem_erro_detalhes_aberto", teErro, "Não foi possível excluir o item da lista de objetos",
         "Índice da lista fora dos limites (5)", true},
        {"mensagem_confirma_detalhes", teConfirma, "Deseja continuar?", "Detalhes da pergunta.", false},
        {"mensagem_infodetalhe", teInfoDetalOpen, "Informação com detalhes.", "Linha 1 dos detalhes\nLinha 2",
         false},
    };
    for (const Caso& c : casos) {
        TMensagemForm dialogo;
        dialogo.wp_SetErro(QString::fromUtf8(c.texto), QString::fromUtf8(c.detalhe), c.modo);
        dialogo.show();
        if (c.abrir) dialogo.DetalheButtonAbrir->click();
        ok &= salvar(&dialogo, pasta + QLatin1Char('/') + QLatin1String(c.nome) + QStringLiteral(".png"));
    }
    return ok ? 0 : 1;
}
