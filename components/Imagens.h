#pragma once

#include <QList>
#include <QPixmap>
#include <QString>

// The program's pictures: SVG sources embedded as resources under :/imagens, drawn at their own pixel size.
namespace Imagens {

// The picture of that name (for example "nfse_topo.svg"), at its own size, or at the given size when one is
// given. A missing picture gives an empty transparent pixmap of the requested size.
QPixmap svg(const QString& nome, QSize tamanho = {});

// A strip of states side by side (normal, disabled, pressed), cut into its pieces.
QList<QPixmap> faixa(const QString& nome, int estados);

} // namespace Imagens
