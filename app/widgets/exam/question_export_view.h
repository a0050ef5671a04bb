#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

enum class ExportPart { all, header, title, images, options, explanationEn, explanationJa, explanationZhTw, explanationZhCn };

// One question, or one piece of it, drawn on a white page 800 pixels wide under the
// watermark, meant to be captured as a picture (toImage()). Explanations can be drawn
// in slices of lines [firstLine, endLine).
//
// Object names: "export_header" ("export_question_number", "export_type_badge"),
// "export_title", "export_images" (one SafeImageWidget each), "export_options"
// ("export_option_<n>" with "option_badge"), "export_explanation_<en|ja|zh-TW|zh-CN>"
// ("export_explanation_heading", "export_explanation_text").
class QuestionExportView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kPadding = 32;
    // Lines per slice in the picture export.
    static constexpr int kSliceLines = 25;

    QuestionExportView(Question question, QString footerText, QMap<QString, QString> imageData,
                       ExportPart part = ExportPart::all, std::optional<int> firstLine = std::nullopt,
                       std::optional<int> endLine = std::nullopt, QWidget *parent = nullptr);

    // The text fonts, as installed families: Traditional Chinese, Japanese, then sans-serif.
    static QStringList fontFamilies();
    // Whether the option at index is a right one, as AnswerKey reads the stored answer.
    static bool isOptionCorrect(const Question &question, int index);
    bool _isOptionCorrect(int index) const { return isOptionCorrect(m_question, index); }
    // What an explanation section shows of text for the slice; none when nothing is drawn.
    static std::optional<QString> sliceText(const QString &text, std::optional<int> firstLine, std::optional<int> endLine);
    // Number of slices the picture export draws of an explanation (0 when blank).
    static int sliceCount(const QString &text);

    // The page at its natural height.
    QImage toImage(qreal devicePixelRatio = 1.0);

private:
    bool drawn(ExportPart piece) const { return m_part == ExportPart::all || m_part == piece; }
    QWidget *buildHeader();
    QWidget *buildTitle();
    QWidget *buildImages();
    QWidget *buildOptions();
    QWidget *_buildExplanationSection(const QString &name, const QString &heading, const std::optional<QString> &text);
    QFont textFont(qreal pointSize, bool bold = false) const;

    Question m_question;
    QString m_footerText;
    QMap<QString, QString> m_imageData;
    ExportPart m_part;
    std::optional<int> m_firstLine;
    std::optional<int> m_endLine;
};
