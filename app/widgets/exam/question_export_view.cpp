/*
 * Lays out a question as a white page of fixed width and renders it to an image. The constructor
 * adds the blocks that drawn() admits for the chosen part, in page order: header, title, images,
 * options, explanations. A long explanation can be captured in pieces: sliceCount() tells how
 * many, and the line range given to the constructor picks one through sliceText(). Text is sized
 * in pixels and Markdown blocks get their full height up front, so toImage() can capture the page
 * without it being shown.
 */
#include "widgets/exam/question_export_view.h"

#include "models/answer_key.h"

#include "core/ui/markdown_view.h"
#include "core/ui/widget_kit.h"
#include "widgets/card_frame.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/exam/safe_image_widget.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

const QColor kGreen(0x2e, 0x7d, 0x32);

// Markdown at its full height for a fixed width: nothing scrolls in a capture.
class MarkdownBlock : public MarkdownView {
public:
    MarkdownBlock(const QString &markdown, const QFont &font, int width, QWidget *parent) : MarkdownView(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(font);
        document()->setDefaultFont(font);
        document()->setDocumentMargin(0);
        // Setting the Markdown replaces the document's content, so the line height has to be
        // merged in afterwards, over the whole document.
        setMarkdown(markdown);
        // Line height 1.5.
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(format);
        // The height is only known once the text is wrapped at its final width. A document 100.2
        // high gives a block of 101 + 2 = 103 pixels, so the last line is not cut.
        document()->setTextWidth(width);
        setFixedSize(width, int(std::ceil(document()->size().height())) + 2);
    }
};

QString localizedExplanation(const Json &texts, const char *code)
{
    // A missing code or a value that is not a string gives an empty text, which later becomes an
    // empty section rather than an error.
    if (texts.is_object() && texts.contains(code) && texts[code].is_string())
        return toQString(texts[code].get<std::string>());
    return QString();
}

} // namespace

QuestionExportView::QuestionExportView(Question question, QString footerText, QMap<QString, QString> imageData,
                                       ExportPart part, std::optional<int> firstLine, std::optional<int> endLine,
                                       QWidget *parent)
    : QWidget(parent), m_question(std::move(question)), m_footerText(std::move(footerText)),
      m_imageData(std::move(imageData)), m_part(part), m_firstLine(firstLine), m_endLine(endLine)
{
    setObjectName(QStringLiteral("question_export_view"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    // The page sets its own white and black, so a dark application theme does not reach the page
    // background.
    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    page.setColor(QPalette::WindowText, Qt::black);
    setPalette(page);
    setFixedWidth(kWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    // Ties the widget's size limits to the layout, so the page grows with its content.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    if (drawn(ExportPart::header))
        column->addWidget(buildHeader());
    if (drawn(ExportPart::title)) {
        column->addWidget(buildTitle());
        column->addSpacing(24);
    }
    // buildImages() and buildOptions() dereference their optional lists unchecked; these
    // conditions are what makes that valid.
    if (drawn(ExportPart::images) && m_question.images && !m_question.images->isEmpty())
        column->addWidget(buildImages());
    if (drawn(ExportPart::options) && m_question.options && !m_question.options->isEmpty()) {
        column->addWidget(buildOptions());
        // The gap separates the options from the explanations, so a capture of the options alone
        // goes without it.
        if (m_part == ExportPart::all)
            column->addSpacing(32);
    }
    const Json &texts = m_question.explanationTexts;
    if (drawn(ExportPart::explanationEn)) {
        QString english = localizedExplanation(texts, "en");
        // Only English falls back to the question's general explanation; another language without
        // a text gets an empty section.
        if (english.isEmpty())
            english = m_question.explanation;
        column->addWidget(_buildExplanationSection(QStringLiteral("en"), QStringLiteral("English"), english));
    }
    if (drawn(ExportPart::explanationJa))
        column->addWidget(_buildExplanationSection(QStringLiteral("ja"), QStringLiteral("日本語"), localizedExplanation(texts, "ja")));
    if (drawn(ExportPart::explanationZhTw))
        column->addWidget(
            _buildExplanationSection(QStringLiteral("zh-TW"), QStringLiteral("繁體中文"), localizedExplanation(texts, "zh-TW")));
    if (drawn(ExportPart::explanationZhCn))
        column->addWidget(
            _buildExplanationSection(QStringLiteral("zh-CN"), QStringLiteral("简体中文"), localizedExplanation(texts, "zh-CN")));
    if (m_part == ExportPart::all)
        column->addSpacing(40);

    // Created last, so as the newest child it lies above the content. The footer text appears only
    // here, as the watermark's identity, and the page's parent-child link owns the object.
    EnhancedSecurityWatermark::Settings watermark;
    watermark.identity = m_footerText;
    watermark.opacity = 0.15;
    watermark.fontSize = 10;
    watermark.rows = 15;
    watermark.columns = 8;
    new EnhancedSecurityWatermark(this, watermark);
}

QStringList QuestionExportView::fontFamilies()
{
    QStringList out;
    const QStringList installed = QFontDatabase::families();
    // Traditional Chinese comes before Japanese when both fonts are installed, which decides the
    // shapes of characters the two share. The generic family at the end keeps the list from being
    // empty.
    for (const QString &family : {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK JP")})
        if (installed.contains(family))
            out << family;
    out << QStringLiteral("sans-serif");
    return out;
}

QFont QuestionExportView::textFont(qreal pointSize, bool bold) const
{
    QFont font;
    font.setFamilies(fontFamilies());
    // Sizes are the page's pixels, so the capture looks the same on every screen.
    font.setPixelSize(int(pointSize));
    font.setBold(bold);
    return font;
}

bool QuestionExportView::isOptionCorrect(const Question &question, int index)
{
    return AnswerKey(question).isRightOption(index);
}

// Returns lines firstLine up to but not including endLine, counted from 0, or the whole text
// unless both are given. Nothing is returned when the text or the chosen lines hold only white
// space.
std::optional<QString> QuestionExportView::sliceText(const QString &text, std::optional<int> firstLine, std::optional<int> endLine)
{
    if (text.isEmpty())
        return std::nullopt;
    QString shown = text;
    if (firstLine && endLine) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        const int count = int(lines.size());
        // Out-of-range values are pulled in: for 10 lines, 8 to 12 becomes 8 to 10 and yields the
        // last two. The end is never below the start, as std::clamp needs ordered limits; 5 to 3
        // becomes 5 to 5, which is no lines.
        const int first = std::clamp(*firstLine, 0, count);
        const int end = std::clamp(*endLine, first, count);
        shown = lines.mid(first, end - first).join(QLatin1Char('\n'));
    }
    if (shown.trimmed().isEmpty())
        return std::nullopt;
    return shown;
}

int QuestionExportView::sliceCount(const QString &text)
{
    if (text.trimmed().isEmpty())
        return 0;
    const int lines = int(text.split(QLatin1Char('\n')).size());
    // Rounds up, so a partly filled last slice counts: kSliceLines lines make 1 slice and one line
    // more makes 2. Lines are split as in sliceText(), and the two must stay alike for the slices
    // to cover the whole text.
    return (lines + kSliceLines - 1) / kSliceLines;
}

QWidget *QuestionExportView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("export_header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    // A question without a number of its own is headed by its id.
    const qint64 number = m_question.questionNumber.value_or(m_question.id);
    auto *title = new QLabel(QStringLiteral("Question #") + QString::number(number), header);
    title->setObjectName(QStringLiteral("export_question_number"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(26, true));
    row->addWidget(title, 1);
    auto *badge = new QLabel(questionTypeName(m_question.type).replace(QLatin1Char('_'), QLatin1Char(' ')), header);
    badge->setObjectName(QStringLiteral("export_type_badge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(textFont(13, true));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addSpacing(24);
    column->addWidget(WidgetText::divider(QColor(0xe0, 0xe0, 0xe0), header));
    column->addSpacing(24);
    return header;
}

QWidget *QuestionExportView::buildTitle()
{
    // The block fixes its size from this width, so it must equal the page width less the padding
    // on both sides.
    auto *title = new MarkdownBlock(m_question.title, textFont(18), kWidth - 2 * kPadding, this);
    title->setObjectName(QStringLiteral("export_title"));
    return title;
}

QWidget *QuestionExportView::buildImages()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("export_images"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(16);
    SafeImageOptions options;
    options.fit = SafeImageOptions::Fit::Contain;
    options.cornerRadius = 8;
    options.zoomEnabled = true;
    for (const QString &source : *m_question.images) {
        // imageData maps an image's source to data supplied by the caller; a source without an
        // entry is loaded from the source itself.
        const QString data = m_imageData.value(source);
        column->addWidget(new SafeImageWidget(data.isEmpty() ? source : data, options, box));
    }
    return box;
}

QWidget *QuestionExportView::buildOptions()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("export_options"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QStringList &options = *m_question.options;
    for (int i = 0; i < options.size(); ++i) {
        // The answer is shown on the page: a right option gets a green card with a 2-pixel border,
        // the others a grey one with 1 pixel.
        const bool correct = _isOptionCorrect(i);
        auto *card = new CardFrame(box);
        card->setObjectName(QStringLiteral("export_option_%1").arg(i));
        card->setProperty("correct", correct);
        if (correct)
            card->setLook(QColor(0xe8, 0xf5, 0xe9), kGreen, 2, 10);
        else
            card->setLook(QColor(0xfa, 0xfa, 0xfa), QColor(0xdd, 0xdd, 0xdd), 1, 10);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(14);
        // Letters follow the position: index 0 is A and index 2 is C.
        auto *badge = new QLabel(QString(QChar(u'A' + i)), card);
        badge->setObjectName(QStringLiteral("option_badge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(32, 32);
        badge->setFont(textFont(15, true));
        setStyleProperty(badge, "tone", correct ? QStringLiteral("success") : QString());
        row->addWidget(badge, 0, Qt::AlignTop);
        auto *text = new QLabel(options[i], card);
        text->setObjectName(QStringLiteral("option_text"));
        // Plain text keeps characters such as < in an option from being read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(textFont(16));
        row->addWidget(text, 1);
        column->addWidget(card);
    }
    return box;
}

QWidget *QuestionExportView::_buildExplanationSection(const QString &name, const QString &heading,
                                                      const std::optional<QString> &text)
{
    const std::optional<QString> shown = text ? sliceText(*text, m_firstLine, m_endLine) : std::nullopt;
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("export_explanation_") + name);
    // With nothing to show, the caller still gets a widget, of zero size and marked "empty", so it
    // can add the result to the layout without a check.
    if (!shown) {
        section->setFixedSize(0, 0);
        section->setProperty("empty", true);
        return section;
    }
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(8);
    auto *title = new QLabel(heading, section);
    title->setObjectName(QStringLiteral("export_explanation_heading"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(14, true));
    column->addWidget(title);
    auto *box = new CardFrame(section);
    box->setLook(QColor(0xf7, 0xf7, 0xf7), QColor(0xe0, 0xe0, 0xe0), 1, 8);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(16, 14, 16, 14);
    // The 32 is the sum of the box's left and right margins of 16; change it together with them,
    // or the fixed-width text no longer fits the box.
    auto *body = new MarkdownBlock(*shown, textFont(15), kWidth - 2 * kPadding - 32, box);
    body->setObjectName(QStringLiteral("export_explanation_text"));
    inner->addWidget(body);
    column->addWidget(box);
    return section;
}

QImage QuestionExportView::toImage(qreal devicePixelRatio)
{
    // A widget that was never shown has neither its style applied nor its layout run, so both are
    // forced before the height is read.
    ensurePolished();
    if (layout())
        layout()->activate();
    adjustSize();
    const QSize size(kWidth, std::max(1, sizeHint().height()));
    resize(size);
    // The image holds device pixels: a page 500 high at a ratio of 2 gets 1000 rows. Setting the
    // ratio on the image lets render() keep painting in page pixels.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined content, so it is filled before anything is painted.
    image.fill(Qt::white);
    render(&image);
    return image;
}
