/*
 * Renders embedded SVG pictures into pixmaps at the screen's pixel ratio, and cuts strips of
 * states into equal pieces.
 */
#include "components/Imagens.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

static void iniciarRecursos() {
    static const bool feito = [] {
        // Q_INIT_RESOURCE cannot be used inside a namespace, hence this function outside Imagens.
        Q_INIT_RESOURCE(imagens);
        return true;
    }();
    (void)feito;
}

namespace Imagens {

QPixmap svg(const QString& nome, QSize tamanho) {
    iniciarRecursos();
    QSvgRenderer renderer(QStringLiteral(":/imagens/") + nome);
    if (!tamanho.isValid()) tamanho = renderer.isValid() ? renderer.defaultSize() : QSize(1, 1);
    const qreal escala = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(tamanho * escala);
    pixmap.setDevicePixelRatio(escala);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter p(&pixmap);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(tamanho)));
    }
    return pixmap;
}

QList<QPixmap> faixa(const QString& nome, int estados) {
    const QPixmap inteira = svg(nome);
    const qreal escala = inteira.devicePixelRatio();
    // These are device pixels, and estados must not be zero: a strip 150 units wide at ratio 2 has
    // 300 pixels, so three states get 100 each, shown as 50 units.
    const int largura = inteira.width() / estados;
    QList<QPixmap> partes;
    for (int i = 0; i < estados; ++i) {
        QPixmap parte = inteira.copy(i * largura, 0, largura, inteira.height());
        parte.setDevicePixelRatio(escala);
        partes << parte;
    }
    return partes;
}

} // namespace Imagens
