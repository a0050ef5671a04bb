#include "core/ui/material_icons.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>

namespace {
const char *const kFontFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
// The package ships its code points as a Sass map: "name": hex,
const char *const kCodepointsFile = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";

struct IconFont {
    QString family;
    QHash<QString, QChar> codepoints;
};

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isWordChar(char c)
{
    return isNameChar(c) || (c >= 'A' && c <= 'Z');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Entries "name": hex (four hex digits); anything else is skipped. A hand scan: a
// regular expression over the whole map costs more than the rest of the first page.
QHash<QString, QChar> parseCodepoints(const QByteArray &text)
{
    QHash<QString, QChar> codes;
    codes.reserve(2400);
    const char *const end = text.constData() + text.size();
    const auto skipSpace = [end](const char *p) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
            ++p;
        return p;
    };
    for (const char *p = text.constData(); p < end;) {
        if (*p++ != '"')
            continue;
        const char *name = p;
        while (p < end && isNameChar(*p))
            ++p;
        if (p == name || p == end || *p != '"')
            continue;
        const qsizetype nameSize = p - name;
        const char *q = skipSpace(p + 1);
        if (q == end || *q != ':')
            continue;
        q = skipSpace(q + 1);
        int code = 0;
        int digits = 0;
        for (; digits < 4 && q + digits < end; ++digits) {
            const int value = hexValue(q[digits]);
            if (value < 0)
                break;
            code = code * 16 + value;
        }
        if (digits < 4 || (q + 4 < end && isWordChar(q[4])))
            continue;
        codes.insert(QString::fromLatin1(name, nameSize), QChar(char16_t(code)));
        p = q + 4;
    }
    return codes;
}

const IconFont &iconFont()
{
    static const IconFont font = [] {
        IconFont f;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                f.family = families.first();
        }
        QFile file(QString::fromLatin1(kCodepointsFile));
        if (!f.family.isEmpty() && file.open(QIODevice::ReadOnly))
            f.codepoints = parseCodepoints(file.readAll());
        return f;
    }();
    return font;
}
} // namespace

namespace MaterialIcons {

QString family()
{
    return iconFont().family;
}

namespace {
// The font carries one style: a styled name ("hub_outlined") draws its base icon.
QString knownName(const QString &name)
{
    const auto &codes = iconFont().codepoints;
    if (codes.contains(name))
        return name;
    // Names some icon sets give the clipboard icons; the font knows them by their long form.
    static const QHash<QString, QString> aliases{{QStringLiteral("copy"), QStringLiteral("content_copy")},
                                                 {QStringLiteral("cut"), QStringLiteral("content_cut")},
                                                 {QStringLiteral("paste"), QStringLiteral("content_paste")}};
    if (const auto alias = aliases.constFind(name); alias != aliases.constEnd() && codes.contains(*alias))
        return *alias;
    for (const QLatin1String suffix : {QLatin1String("_outlined"), QLatin1String("_rounded"), QLatin1String("_sharp")}) {
        if (name.endsWith(suffix) && codes.contains(name.chopped(suffix.size())))
            return name.chopped(suffix.size());
    }
    return QString();
}
} // namespace

QString glyph(const QString &name)
{
    const QString known = knownName(name);
    return known.isEmpty() ? QString() : QString(iconFont().codepoints.value(known));
}

bool has(const QString &name)
{
    return !knownName(name).isEmpty();
}

QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    const QString g = glyph(name);
    if (g.isEmpty())
        return pm;
    QFont font(family());
    font.setPixelSize(size);
    font.setStyleStrategy(QFont::PreferAntialias);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, g);
    return pm;
}

QIcon icon(const QString &name, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(name, color, size, 1.0));
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

QLabel *label(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("icon_") + name);
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    l->setPixmap(pixmap(name, color, size, dpr));
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace MaterialIcons
