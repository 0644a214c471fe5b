#include "platform/Configuracao.h"
#include "platform/EstadoLocal.h"
#include "platform/Falha.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Configuracao;

namespace {

bool gravar(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(conteudo) == conteudo.size();
}

mode_t modo(const QString& caminho) {
    struct stat st {};
    return ::stat(QFile::encodeName(caminho).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
}

// Reads of the settings as the file holds them now.
QString valor(Chave chave) {
    return carregar().valor(chave);
}
int inteiro(Chave chave) {
    return carregar().inteiro(chave);
}
QString exigir(Chave chave) {
    return carregar().exigir(chave);
}
void conferir(Chave chave) {
    carregar().conferir(chave);
}

// The error a read gives, empty when it gives none.
QString erroAoLer(Chave chave) {
    try {
        valor(chave);
    } catch (const EFalha& f) {
        return f.texto();
    }
    return {};
}

} // namespace

class TstConfiguracao : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void valorRecusado_data();
    void valorRecusado();
    void valorAceito_data();
    void valorAceito();
    void esperaSemFim_data();
    void esperaSemFim();
    void origemDeCadaValor();
    void arquivoDoPublicador();
    void publicadorRecusado_data();
    void publicadorRecusado();
    void caminhoDoPublicador_data();
    void caminhoDoPublicador();
    void faltantesDeUmaVez();
    void ultimoUsuarioGuardado();
    void arquivoDeOutros_data();
    void arquivoDeOutros();
    void arquivoMudadoPorFora();
    void documentacaoListaCadaChave();

private:
    void escrever(const QByteArray& linhas);

    std::unique_ptr<QTemporaryDir> fPasta;
};

void TstConfiguracao::init() {
    fPasta = std::make_unique<QTemporaryDir>();
    QVERIFY(fPasta->isValid());
    qputenv("XDG_CONFIG_HOME", fPasta->path().toUtf8());
    QVERIFY(QDir().mkpath(fPasta->path() + QStringLiteral("/tessera")));
}

void TstConfiguracao::cleanup() {}

// The file as a person or a script writes it, owner-only.
void TstConfiguracao::escrever(const QByteArray& linhas) {
    QVERIFY(gravar(caminhoArquivo(), "[General]\n" + linhas + "\n"));
    QVERIFY(QFile::setPermissions(caminhoArquivo(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// A value the key cannot take is refused with the key's name and what it accepts, never replaced in silence;
// the message does not repeat the value (a host with a user part may carry a password).
void TstConfiguracao::valorRecusado_data() {
    QTest::addColumn<Chave>("chave");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("aceita");

    const QString janela = QStringLiteral("um número inteiro de 1 a 1024");
    const QString segundos = QStringLiteral("um número inteiro de segundos, de 1 a 3600");
    const QString modos = QStringLiteral("disable, allow, prefer, require, verify-ca, verify-full");
    const QString servidor = QStringLiteral("só o nome ou o endereço de um servidor, com a porta opcional");
    QTest::newRow("janela zero") << Chave::SendWindow << "0" << janela;
    QTest::newRow("janela negativa") << Chave::SendWindow << "-1" << janela;
    QTest::newRow("janela em letras") << Chave::SendWindow << "abc" << janela;
    QTest::newRow("janela com fração") << Chave::SendWindow << "12.5" << janela;
    QTest::newRow("janela acima do máximo") << Chave::SendWindow << "1025" << janela;
    QTest::newRow("conexão em letras") << Chave::DbConnectTimeout << "abc" << segundos;
    QTest::newRow("conexão acima do máximo") << Chave::DbConnectTimeout << "3601" << segundos;
    QTest::newRow("chamada com unidade") << Chave::DbCallTimeout << "60s" << segundos;
    QTest::newRow("chamada além do inteiro") << Chave::DbCallTimeout << "99999999999" << segundos;
    QTest::newRow("modo TLS desconhecido") << Chave::DbSslMode << "verificar" << modos;
    QTest::newRow("modo TLS com sublinhado") << Chave::DbSslMode << "verify_full" << modos;
    QTest::newRow("servidor com usuário") << Chave::ApiHost << "x:senha@exemplo.com.br" << servidor;
    QTest::newRow("servidor com caminho") << Chave::ApiHost << "exemplo.com.br/outro" << servidor;
    QTest::newRow("servidor com consulta") << Chave::ApiHost << "exemplo.com.br?a=1" << servidor;
    QTest::newRow("servidor com fragmento") << Chave::ApiHost << "exemplo.com.br#x" << servidor;
    QTest::newRow("servidor com espaço") << Chave::ApiHost << "exemplo .com.br" << servidor;
    QTest::newRow("servidor com esquema") << Chave::ApiHost << "https://exemplo.com.br" << servidor;
    QTest::newRow("porta vazia") << Chave::ApiHost << "exemplo.com.br:" << servidor;
    QTest::newRow("porta zero") << Chave::ApiHost << "exemplo.com.br:0" << servidor;
    QTest::newRow("porta acima de 65535") << Chave::ApiHost << "exemplo.com.br:65536" << servidor;
    QTest::newRow("porta com letra") << Chave::ApiHost << "exemplo.com.br:80a" << servidor;
    QTest::newRow("duas portas") << Chave::ApiHost << "exemplo.com.br:80:81" << servidor;
    QTest::newRow("endereço IPv6") << Chave::ApiHost << "[::1]:8443" << servidor;
    QTest::newRow("rótulo vazio") << Chave::ApiHost << "exemplo..com.br" << servidor;
    QTest::newRow("rótulo com hífen na ponta") << Chave::ApiHost << "exemplo-.com.br" << servidor;
    QTest::newRow("letra acentuada") << Chave::ApiHost << "prefeitura.são.br" << servidor;
}

void TstConfiguracao::valorRecusado() {
    QFETCH(Chave, chave);
    QFETCH(QString, texto);
    QFETCH(QString, aceita);
    // Written as a person would, and also through the program.
    for (const bool porFora : {true, false}) {
        if (porFora)
            escrever(nome(chave).toUtf8() + "=\"" + texto.toUtf8() + "\"");
        else
            definir(chave, texto);
        const QString erro = erroAoLer(chave);
        QVERIFY2(erro.contains(QLatin1Char('"') + nome(chave) + QLatin1Char('"')), qPrintable(erro));
        QVERIFY2(erro.contains(aceita), qPrintable(erro));
        QVERIFY2(erro.contains(caminhoArquivo()), qPrintable(erro));
        if (texto.contains(QLatin1Char('@')))
            QVERIFY2(!erro.contains(texto.left(texto.indexOf(QLatin1Char('@')))), qPrintable(erro));
        QVERIFY_THROWS_EXCEPTION(EFalha, exigir(chave));
        QVERIFY_THROWS_EXCEPTION(EFalha, conferir(chave));
        if (definicao(chave).tipo == Tipo::Inteiro || definicao(chave).tipo == Tipo::Segundos)
            QVERIFY_THROWS_EXCEPTION(EFalha, inteiro(chave));
        // The other keys are still read.
        QCOMPARE(valor(Chave::DbUserName), QStringLiteral("nfse"));
    }
    QVERIFY(carregar().avisos().isEmpty());
}

void TstConfiguracao::valorAceito_data() {
    QTest::addColumn<Chave>("chave");
    QTest::addColumn<QByteArray>("linha"); // empty: the key is absent
    QTest::addColumn<QString>("esperado");

    QTest::newRow("janela padrão") << Chave::SendWindow << QByteArray() << "512";
    QTest::newRow("janela vazia é a padrão") << Chave::SendWindow << QByteArray("SendWindow=") << "512";
    QTest::newRow("janela com brancos") << Chave::SendWindow << QByteArray("SendWindow=\" 7 \"") << "7";
    QTest::newRow("janela mínima") << Chave::SendWindow << QByteArray("SendWindow=1") << "1";
    QTest::newRow("janela máxima") << Chave::SendWindow << QByteArray("SendWindow=1024") << "1024";
    QTest::newRow("conexão padrão") << Chave::DbConnectTimeout << QByteArray() << "10";
    QTest::newRow("conexão máxima") << Chave::DbConnectTimeout << QByteArray("DbConnectTimeout=3600")
                                    << "3600";
    QTest::newRow("chamada padrão") << Chave::DbCallTimeout << QByteArray() << "60";
    QTest::newRow("modo TLS padrão") << Chave::DbSslMode << QByteArray() << "verify-full";
    QTest::newRow("modo TLS vazio é o padrão") << Chave::DbSslMode << QByteArray("DbSslMode=") << "verify-full";
    QTest::newRow("modo TLS em maiúsculas")
        << Chave::DbSslMode << QByteArray("DbSslMode=VERIFY-FULL") << "verify-full";
    QTest::newRow("modo TLS sem verificação")
        << Chave::DbSslMode << QByteArray("DbSslMode=disable") << "disable";
    QTest::newRow("servidor") << Chave::ApiHost << QByteArray("ApiHost=exemplo.com.br") << "exemplo.com.br";
    QTest::newRow("servidor com porta")
        << Chave::ApiHost << QByteArray("ApiHost=api2.exemplo.com.br:8443") << "api2.exemplo.com.br:8443";
    QTest::newRow("servidor com brancos")
        << Chave::ApiHost << QByteArray("ApiHost=\" localhost:1 \"") << "localhost:1";
    QTest::newRow("endereço IPv4") << Chave::ApiHost << QByteArray("ApiHost=10.0.0.1:65535")
                                   << "10.0.0.1:65535";
    QTest::newRow("servidor vazio") << Chave::ApiHost << QByteArray("ApiHost=") << "";
    QTest::newRow("usuário padrão") << Chave::DbUserName << QByteArray() << "nfse";
    // A text key stored empty stays empty, so that a required one is refused by name instead of defaulted.
    QTest::newRow("usuário vazio fica vazio") << Chave::DbUserName << QByteArray("DbUserName=") << "";
    QTest::newRow("texto com brancos")
        << Chave::DbSslRootCert << QByteArray("DbSslRootCert=\" /a b.pem\"") << " /a b.pem";
}

void TstConfiguracao::valorAceito() {
    QFETCH(Chave, chave);
    QFETCH(QByteArray, linha);
    QFETCH(QString, esperado);
    escrever(linha);
    QCOMPARE(valor(chave), esperado);
    const Tipo tipo = definicao(chave).tipo;
    if (tipo == Tipo::Inteiro || tipo == Tipo::Segundos) QCOMPARE(inteiro(chave), esperado.toInt());
    QVERIFY(carregar().avisos().isEmpty());
}

// A time limit of 0 or less would wait forever: it gives the default and a warning that names the key, the
// same whether the file or the program set it.
void TstConfiguracao::esperaSemFim_data() {
    QTest::addColumn<Chave>("chave");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("padrao");
    QTest::newRow("conexão zero") << Chave::DbConnectTimeout << "0" << 10;
    QTest::newRow("conexão negativa") << Chave::DbConnectTimeout << "-5" << 10;
    QTest::newRow("chamada zero") << Chave::DbCallTimeout << "0" << 60;
}

void TstConfiguracao::esperaSemFim() {
    QFETCH(Chave, chave);
    QFETCH(QString, texto);
    QFETCH(int, padrao);
    definir(chave, texto);
    QCOMPARE(inteiro(chave), padrao);
    conferir(chave);
    const QStringList avisos = carregar().avisos();
    QCOMPARE(avisos.size(), 1);
    QVERIFY2(avisos[0].contains(QLatin1Char('"') + nome(chave) + QLatin1Char('"')), qPrintable(avisos[0]));
    QVERIFY2(avisos[0].contains(QStringLiteral("esperar para sempre")), qPrintable(avisos[0]));
    QVERIFY2(avisos[0].contains(QStringLiteral("usa o padrão, %1 segundos").arg(padrao)), qPrintable(avisos[0]));

    TConfiguracao semArquivo;
    QVERIFY(semArquivo.avisos().isEmpty());
    semArquivo.definir(chave, texto);
    QCOMPARE(semArquivo.inteiro(chave), padrao);
    QCOMPARE(semArquivo.avisos(), avisos);
}

// Each value says where it came from; a value handed over by the program is read as the file would hold it,
// and a file that cannot be trusted makes every read fail while its values stay out.
void TstConfiguracao::origemDeCadaValor() {
    escrever("ApiHost=a.b\nSendWindow=7");
    TConfiguracao c = carregar();
    QCOMPARE(c.origem(Chave::ApiHost), Origem::Usuario);
    QCOMPARE(c.origem(Chave::SendWindow), Origem::Usuario);
    QCOMPARE(c.origem(Chave::DbUserName), Origem::Padrao);
    QCOMPARE(c.valor(Chave::DbUserName), QStringLiteral("nfse"));

    c.definir(Chave::SendWindow, QStringLiteral(" 9 "));
    c.definir(Chave::DbSslMode, QStringLiteral("REQUIRE"));
    c.definir(Chave::DbUserName, QString()); // a text key keeps a value set empty
    QCOMPARE(c.origem(Chave::SendWindow), Origem::Informada);
    QCOMPARE(c.inteiro(Chave::SendWindow), 9);
    QCOMPARE(c.valor(Chave::DbSslMode), QStringLiteral("require"));
    QCOMPARE(c.valor(Chave::DbUserName), QString());
    QVERIFY_THROWS_EXCEPTION(EFalha, c.exigir(Chave::DbUserName));
    c.definir(Chave::ApiHost, QStringLiteral("https://a.b"));
    QVERIFY_THROWS_EXCEPTION(EFalha, c.valor(Chave::ApiHost));
    QVERIFY(!c.lido(Chave::ApiHost).erro.isEmpty());
    // The file is untouched by values held in memory.
    QCOMPARE(valor(Chave::ApiHost), QStringLiteral("a.b"));
    QCOMPARE(inteiro(Chave::SendWindow), 7);

    QCOMPARE(::chmod(QFile::encodeName(caminhoArquivo()).constData(), 0666), 0);
    const TConfiguracao recusada = carregar();
    QCOMPARE(recusada.origem(Chave::ApiHost), Origem::Padrao);
    for (const Chave chave : {Chave::ApiHost, Chave::DbUserName})
        QVERIFY_THROWS_EXCEPTION(EFalha, recusada.valor(chave));
}

// The publisher's file fills what the user's leaves unset or empty; its files are named relative to it, its
// refused values name it, and it is refused as the user's is when others may change it.
void TstConfiguracao::arquivoDoPublicador() {
    QTemporaryDir versao;
    const QString publicador = versao.filePath(QStringLiteral("publicador.ini"));
    QVERIFY(gravar(publicador, "[General]\nApiHost=central.publicador\nApiToken=do-publicador\n"
                               "ApiCaFile=autoridades/central.pem\nDbSslRootCert=/etc/ac.pem\n"
                               "HomologationHost=homologacao.publicador\nSendWindow=64\nDbCallTimeout=abc\n"));
    QVERIFY(QFile::setPermissions(publicador, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    escrever("ApiToken=do-usuario\nHomologationHost=\nSendWindow=\nDbCallTimeout=30");

    const TConfiguracao c = carregar(publicador);
    QCOMPARE(c.valor(Chave::ApiHost), QStringLiteral("central.publicador"));
    QCOMPARE(c.origem(Chave::ApiHost), Origem::Publicador);
    QCOMPARE(c.valor(Chave::ApiToken), QStringLiteral("do-usuario"));
    QCOMPARE(c.origem(Chave::ApiToken), Origem::Usuario);
    // Set empty by the user: the publisher's value.
    QCOMPARE(c.valor(Chave::HomologationHost), QStringLiteral("homologacao.publicador"));
    QCOMPARE(c.inteiro(Chave::SendWindow), 64);
    QCOMPARE(c.inteiro(Chave::DbCallTimeout), 30);
    QCOMPARE(c.valor(Chave::ApiCaFile), versao.filePath(QStringLiteral("autoridades/central.pem")));
    QCOMPARE(c.valor(Chave::DbSslRootCert), QStringLiteral("/etc/ac.pem"));
    QCOMPARE(c.origem(Chave::DbUserName), Origem::Padrao);

    // A value the publisher's file holds wrong names that file.
    escrever("ApiToken=do-usuario");
    const QString erro = [&] {
        try {
            carregar(publicador).inteiro(Chave::DbCallTimeout);
        } catch (const EFalha& f) {
            return f.texto();
        }
        return QString();
    }();
    QVERIFY2(erro.contains(QStringLiteral("\"DbCallTimeout\"")) && erro.endsWith(publicador), qPrintable(erro));

    QCOMPARE(::chmod(QFile::encodeName(publicador).constData(), 0666), 0);
    QVERIFY_THROWS_EXCEPTION(EFalha, carregar(publicador).valor(Chave::ApiToken));
    QCOMPARE(carregar(QString()).valor(Chave::ApiToken), QStringLiteral("do-usuario"));
}

// A publisher's file that cannot serve names itself, and none of its values is used: a symbolic link (followed,
// it would take the secrets and the chmod 600 to a file outside the version's folder), and a file this user
// cannot read (silently empty, it would leave the messages naming the user's file).
void TstConfiguracao::publicadorRecusado_data() {
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("palavras");
    QTest::newRow("link para um arquivo fora da pasta") << "link" << QStringLiteral("é um link simbólico e não será lido");
    QTest::newRow("sem permissão de leitura") << "ilegivel" << QStringLiteral("não pode ser lido (");
}

void TstConfiguracao::publicadorRecusado() {
    QFETCH(QString, tipo);
    QFETCH(QString, palavras);
    QTemporaryDir versao, fora;
    const QString publicador = versao.filePath(QStringLiteral("publicador.ini"));
    const QString alvo = fora.filePath(QStringLiteral("outro.ini"));
    const QByteArray conteudo = "[General]\nApiHost=central.publicador\nApiToken=do-publicador\n";
    escrever("DbUserName=do-usuario");
    bool semLeitura = false;
    if (tipo == QLatin1String("link")) {
        QVERIFY(gravar(alvo, conteudo));
        QCOMPARE(::chmod(QFile::encodeName(alvo).constData(), 0644), 0);
        QVERIFY(QFile::link(alvo, publicador));
    } else {
        // Another user's program folder, as an installation by the administrator leaves it: the file owner-only,
        // read here by a user who is not its owner.
        if (::geteuid() != 0) QSKIP("a file this user cannot read needs another owner: run as root");
        QVERIFY(gravar(publicador, conteudo));
        QVERIFY(QFile::setPermissions(publicador, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(versao.path(), QFile::permissions(versao.path()) | QFileDevice::ExeOther));
        semLeitura = true;
    }
    const auto erro = [&](Chave chave) {
        if (semLeitura) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
        QString texto;
        try {
            carregar(publicador).valor(chave);
        } catch (const EFalha& f) {
            texto = f.texto();
        }
        if (semLeitura) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        return texto;
    };
    for (const Chave chave : {Chave::ApiHost, Chave::DbUserName}) {
        const QString texto = erro(chave);
        QVERIFY2(texto.contains(QStringLiteral("O arquivo de configurações %1 %2").arg(publicador, palavras)),
                 qPrintable(texto));
        QVERIFY2(!texto.contains(caminhoArquivo()), qPrintable(texto));
    }
    if (tipo == QLatin1String("link")) QCOMPARE(modo(alvo), mode_t(0644));
}

// A relative path of the publisher's file is read from the file's folder and may not leave it; a full path, or a
// relative one that stays inside, is taken.
void TstConfiguracao::caminhoDoPublicador_data() {
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<bool>("aceito");
    QTest::newRow("ApiCaFile dois acima") << "ApiCaFile" << "../../x.pem" << false;
    QTest::newRow("DbSslRootCert um acima") << "DbSslRootCert" << "../ac.pem" << false;
    QTest::newRow("InstallerCaFile sai por dentro") << "InstallerCaFile" << "autoridades/../../x.pem" << false;
    QTest::newRow("ApiCaFile numa subpasta") << "ApiCaFile" << "autoridades/central.pem" << true;
    QTest::newRow("DbSslRootCert volta para dentro") << "DbSslRootCert" << "autoridades/../ac.pem" << true;
    QTest::newRow("InstallerCaFile caminho completo") << "InstallerCaFile" << "/etc/ssl/ac.pem" << true;
}

void TstConfiguracao::caminhoDoPublicador() {
    QFETCH(QString, chave);
    QFETCH(QString, caminho);
    QFETCH(bool, aceito);
    QTemporaryDir versao;
    const QString publicador = versao.filePath(QStringLiteral("publicador.ini"));
    QVERIFY(gravar(publicador, QStringLiteral("[General]\n%1=%2\nApiHost=central.publicador\n")
                                   .arg(chave, caminho)
                                   .toUtf8()));
    QVERIFY(QFile::setPermissions(publicador, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    escrever("DbUserName=do-usuario");
    Chave c = Chave::ApiCaFile;
    for (const TDefinicao& d : definicoes())
        if (nome(d.chave) == chave) c = d.chave;
    const TConfiguracao lida = carregar(publicador);
    // The other keys of the file serve either way.
    QCOMPARE(lida.valor(Chave::ApiHost), QStringLiteral("central.publicador"));
    if (aceito) {
        QCOMPARE(QDir::cleanPath(lida.valor(c)), QDir::cleanPath(QDir(versao.path()).absoluteFilePath(caminho)));
        return;
    }
    QString texto;
    try {
        lida.valor(c);
    } catch (const EFalha& f) {
        texto = f.texto();
    }
    QVERIFY2(texto.startsWith(QStringLiteral("A configuração \"%1\" do arquivo de configurações %2 aponta para fora "
                                             "da pasta dele (%3).")
                                  .arg(chave, publicador, caminho)),
             qPrintable(texto));
    // The user's own value of the key is the user's to choose.
    escrever(QStringLiteral("%1=../../do-usuario.pem").arg(chave).toUtf8());
    QCOMPARE(carregar(publicador).valor(c), QStringLiteral("../../do-usuario.pem"));
}

// The required keys left empty are named all at once; one alone gives the message of that key.
void TstConfiguracao::faltantesDeUmaVez() {
    TConfiguracao c;
    using L = std::initializer_list<Chave>;
    const auto erro = [&c](L chaves) {
        try {
            c.conferirTodas(chaves);
        } catch (const EFalha& f) {
            return f.texto();
        }
        return QString();
    };
    const L chaves{Chave::DbUserName, Chave::DbPassword, Chave::ApiHost, Chave::ApiToken, Chave::SendWindow};
    QCOMPARE(erro(chaves), QStringLiteral("As configurações \"DbPassword\", \"ApiHost\" e \"ApiToken\" não estão "
                                          "preenchidas.\rInforme-as no arquivo de configurações: ") +
                               caminhoArquivo());
    c.definir(Chave::ApiHost, QStringLiteral("a.b"));
    c.definir(Chave::ApiToken, QStringLiteral("t"));
    const QString umaSo = erro(chaves);
    try {
        c.exigir(Chave::DbPassword);
        QFAIL("DbPassword está vazia");
    } catch (const EFalha& f) {
        QCOMPARE(umaSo, f.texto());
    }
    c.definir(Chave::DbPassword, QStringLiteral("s"));
    QCOMPARE(erro(chaves), QString());
    c.definir(Chave::SendWindow, QStringLiteral("0"));
    QVERIFY(erro(chaves).contains(QStringLiteral("\"SendWindow\" tem um valor inválido")));
}

// The last user code accepted is kept beside the settings, owner-only; only a code the dialog accepts is.
void TstConfiguracao::ultimoUsuarioGuardado() {
    QCOMPARE(EstadoLocal::ultimoUsuario(), QString());
    EstadoLocal::lembrarUsuario(QStringLiteral("123"));
    QCOMPARE(EstadoLocal::ultimoUsuario(), QStringLiteral("123"));
    QCOMPARE(modo(EstadoLocal::caminhoArquivo()), mode_t(0600));
    for (const QString& recusado : {QString(), QStringLiteral("12a"), QStringLiteral("1234567890"),
                                    QStringLiteral("1\nSenha=x")}) {
        EstadoLocal::lembrarUsuario(recusado);
        QCOMPARE(EstadoLocal::ultimoUsuario(), QStringLiteral("123"));
    }
    EstadoLocal::lembrarUsuario(QStringLiteral("7"));
    QCOMPARE(EstadoLocal::ultimoUsuario(), QStringLiteral("7"));
    QVERIFY(!QFile::exists(caminhoArquivo())); // the settings file is not touched
}

// A settings file that another user owns or may change decides where the token and the password go: it is
// refused, naming the file and the fix, before any of its values is used, and nothing is written into it. One
// that others may only read is made owner-only, as always.
void TstConfiguracao::arquivoDeOutros_data() {
    QTest::addColumn<int>("permissao");
    QTest::addColumn<bool>("deOutroUsuario");
    QTest::addColumn<QString>("correcao"); // empty: accepted

    QTest::newRow("do dono") << 0600 << false << QString();
    QTest::newRow("legível por todos") << 0644 << false << QString();
    QTest::newRow("legível pelo grupo") << 0640 << false << QString();
    QTest::newRow("só leitura do dono") << 0400 << false << QString();
    QTest::newRow("gravável pelo grupo") << 0660 << false << QStringLiteral("chmod 600 ");
    QTest::newRow("só gravável pelo grupo") << 0620 << false << QStringLiteral("chmod 600 ");
    QTest::newRow("gravável por todos") << 0666 << false << QStringLiteral("chmod 600 ");
    QTest::newRow("só gravável por outros") << 0602 << false << QStringLiteral("chmod 600 ");
    const passwd* eu = ::getpwuid(::geteuid());
    QTest::newRow("de outro usuário")
        << 0600 << true
        << QStringLiteral("chown %1 ")
               .arg(eu ? QString::fromLocal8Bit(eu->pw_name) : QString::number(::geteuid()));
}

void TstConfiguracao::arquivoDeOutros() {
    QFETCH(int, permissao);
    QFETCH(bool, deOutroUsuario);
    QFETCH(QString, correcao);
    const QString arquivo = caminhoArquivo();
    escrever("ApiHost=servidor.de.outro\nApiToken=abc");
    QCOMPARE(::chmod(QFile::encodeName(arquivo).constData(), mode_t(permissao)), 0);
    if (deOutroUsuario && ::chown(QFile::encodeName(arquivo).constData(), 65534, 65534) != 0)
        QSKIP("trocar o dono de um arquivo exige rodar como administrador");

    if (correcao.isEmpty()) {
        QCOMPARE(valor(Chave::ApiHost), QStringLiteral("servidor.de.outro"));
        QCOMPARE(modo(arquivo), mode_t(0600));
        return;
    }
    for (const Chave chave : {Chave::ApiHost, Chave::DbUserName, Chave::SendWindow}) {
        const QString erro = erroAoLer(chave);
        QVERIFY2(erro.contains(arquivo), qPrintable(erro));
        QVERIFY2(erro.contains(correcao + arquivo), qPrintable(erro));
    }
    QVERIFY_THROWS_EXCEPTION(EFalha, definir(Chave::ApiToken, QStringLiteral("gravado-mesmo-assim")));
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("gravado-mesmo-assim"));
    QCOMPARE(modo(arquivo), mode_t(permissao));
}

// A change made by another program is seen at the next read; something that is not a plain file is refused
// at once, without blocking on it.
void TstConfiguracao::arquivoMudadoPorFora() {
    escrever("SendWindow=5");
    QCOMPARE(inteiro(Chave::SendWindow), 5);
    QCOMPARE(valor(Chave::ApiHost), QString());

    // Rewritten in place, and replaced by a new file as editors save.
    escrever("SendWindow=64\nApiHost=a.b");
    QCOMPARE(inteiro(Chave::SendWindow), 64);
    QCOMPARE(valor(Chave::ApiHost), QStringLiteral("a.b"));
    const QString novo = caminhoArquivo() + QStringLiteral(".novo");
    QVERIFY(gravar(novo, "[General]\nSendWindow=650\nApiHost=c.d\n"));
    QVERIFY(QFile::setPermissions(novo, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(::rename(QFile::encodeName(novo).constData(), QFile::encodeName(caminhoArquivo()).constData()),
             0);
    QCOMPARE(inteiro(Chave::SendWindow), 650);
    QCOMPARE(valor(Chave::ApiHost), QStringLiteral("c.d"));

    // Removed: the defaults again.
    QVERIFY(QFile::remove(caminhoArquivo()));
    QCOMPARE(inteiro(Chave::SendWindow), 512);

    // A pipe or a folder in its place is no settings file, and reading it must not block.
    const QByteArray local = QFile::encodeName(caminhoArquivo());
    QCOMPARE(::mkfifo(local.constData(), 0600), 0);
    QVERIFY(erroAoLer(Chave::SendWindow).contains(QStringLiteral("não é um arquivo comum")));
    QVERIFY(QFile::remove(caminhoArquivo()));
    QVERIFY(QDir().mkdir(caminhoArquivo()));
    QVERIFY(erroAoLer(Chave::SendWindow).contains(QStringLiteral("não é um arquivo comum")));
}

// Each key is in the settings tables of the README and the guide, with its default.
void TstConfiguracao::documentacaoListaCadaChave() {
    for (const char* doc : {"README.md", "docs/guia.md"}) {
        QFile f(qEnvironmentVariable("TESSERA_SOURCE_DIR") + QLatin1Char('/') + QLatin1String(doc));
        QVERIFY2(f.open(QIODevice::ReadOnly), doc);
        const QString texto = QString::fromUtf8(f.readAll());
        for (const TDefinicao& d : definicoes()) {
            const QString padraoDoc = d.padrao[0]
                                          ? QLatin1Char('`') + QString::fromUtf8(d.padrao) + QLatin1Char('`')
                                          : QStringLiteral("vazio");
            const QRegularExpression linha(QStringLiteral("\\n\\| `%1` \\|[^\\n]*\\| %2 \\|\\n")
                                               .arg(QRegularExpression::escape(QString::fromUtf8(d.nome)),
                                                    QRegularExpression::escape(padraoDoc)));
            QVERIFY2(texto.contains(linha),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(doc), QString::fromUtf8(d.nome))));
        }
    }
}

QTEST_GUILESS_MAIN(TstConfiguracao)
#include "tst_configuracao.moc"
