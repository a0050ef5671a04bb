/*
 * Builds the pill's contents once, in the constructor, from the question's first image; after that
 * it only opens and closes one sheet. A click runs _openSplitScreenDialog, which hands on the
 * question, answer, language and explanation flag that the members hold at that moment. The open
 * sheet is followed through m_sheet, and sheet() is the one place that decides whether it still
 * counts as open.
 */
#include "widgets/exam/floating_question_image_button.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/localization.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/material_icons.h"
#include "widgets/exam/question_image_reference_dialog.h"
#include "widgets/exam/safe_image_widget.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>

FloatingQuestionImageButton::FloatingQuestionImageButton(AppContext &context, Question question, Json userAnswer,
                                                         bool showAnswer, std::optional<QString> initialLanguage,
                                                         QWidget *parent)
    : CardFrame(parent), m_context(context), m_question(std::move(question)), m_userAnswer(std::move(userAnswer)),
      m_showAnswer(showAnswer), m_initialLanguage(std::move(initialLanguage))
{
    setObjectName(QStringLiteral("view_question_image"));
    // Without an image the constructor stops here: no layout, no click handler and no room taken,
    // so a host can add the button for any question.
    const QStringList images = _allImages(m_question);
    if (images.isEmpty()) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    setLook(QColor(0x26, 0x32, 0x38), QColor(0x4d, 0x94, 0xff, 150), 1, 30);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 14, 6);
    row->setSpacing(8);
    SafeImageWidget::Options thumbOptions;
    thumbOptions.fit = SafeImageWidget::Fit::Cover;
    thumbOptions.height = 28;
    thumbOptions.cornerRadius = 6;
    auto *thumb = new SafeImageWidget(images.first(), thumbOptions);
    thumb->setObjectName(QStringLiteral("view_question_image_thumbnail"));
    thumb->setFixedSize(28, 28);
    // Mouse events pass through the thumbnail, so a click on it counts as a click on the pill.
    thumb->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    row->addWidget(thumb);
    auto *label = new QLabel(l10n(QStringLiteral("view_question_image"), QStringLiteral("View question image")));
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(13);
    label->setFont(font);
    setTextColour(label, Qt::white);
    row->addWidget(label);
    row->addWidget(MaterialIcons::label(QStringLiteral("splitscreen"), QColor(0x90, 0xca, 0xf9), 18));
    setOnClick([this] { _openSplitScreenDialog(); });
    setToolTip(label->text());
    setAccessibleName(label->text());
}

QStringList FloatingQuestionImageButton::_allImages(const Question &question)
{
    // The list wins over the single image: images {a, b} with questionImage c gives {a, b}, and an
    // empty list falls through to c.
    if (question.images && !question.images->isEmpty())
        return *question.images;
    if (question.questionImage && !question.questionImage->isEmpty())
        return {*question.questionImage};
    return {};
}

FloatingQuestionImageButton::~FloatingQuestionImageButton() { closeSheet(); }

void FloatingQuestionImageButton::_openSplitScreenDialog()
{
    if (_allImages(m_question).isEmpty())
        return;
    // Closes the earlier sheet before m_sheet is overwritten; otherwise that sheet would stay open
    // with nothing here able to close it.
    closeSheet();
    m_sheet = QuestionImageReferenceDialog::show(m_context, this, m_question, m_userAnswer, m_showAnswer,
                                                 m_initialLanguage, m_explanationShown);
}

BottomSheet *FloatingQuestionImageButton::sheet() const
{
    // The QPointer turns null once the sheet is deleted; isClosed() covers the time between
    // closing and deletion.
    return m_sheet && !m_sheet->isClosed() ? m_sheet.data() : nullptr;
}

void FloatingQuestionImageButton::closeSheet()
{
    if (BottomSheet *open = sheet())
        open->closeWith();
}
