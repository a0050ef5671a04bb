#pragma once

#include <QColor>

// The light palette's named colours, for screens that draw in code what the app
// stylesheet cannot reach. The stylesheet's own hex values match these.
namespace AppColors {
inline const QColor text{0x1f, 0x23, 0x28};
inline const QColor grey{0x65, 0x6d, 0x76};
inline const QColor green{0x2e, 0x7d, 0x32};
inline const QColor red{0xd3, 0x2f, 0x2f};
inline const QColor orange{0xef, 0x6c, 0x00};
inline const QColor blue{0x1a, 0x73, 0xe8};
inline const QColor darkBlue{0x0d, 0x47, 0xa1};
inline const QColor lightBlue{0x1e, 0x88, 0xe5};
inline const QColor midGrey{0x75, 0x75, 0x75};
} // namespace AppColors
