/*
 * Finds the question of the open exam that best fits a photo. A click runs one long coroutine: it
 * asks for the picture's source, has the picture picked and its text recognised, reduces the text
 * to keywords, scores the exam's questions and then either jumps to the best one or hands text and
 * picture to the tutor. The object and the screen may go away during a wait, so they are tested
 * again before they are used. Errors become a text that ends in fail(), and the progress notice is
 * closed before a message appears.
 */
#include "screens/exam/exam_photo_search.h"

#include "controllers/exam_controller.h"
#include "core/ecma_regex.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/widget_kit.h"
#include "platform/photo_tools.h"
#include "screens/exam_screen.h"
#include "services/database_service.h"
#include "services/log_service.h"

#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QColor kPhotoAmber(0xff, 0x8f, 0x00);

// Goes in front of the recognised text when the tutor is opened; the two line breaks at the end
// keep the request apart from that text.
const QString kTutorPrompt =
    QStringLiteral("我用相機拍照了一道題目，文字辨識結果如下，請幫我分析這道題的題意、分析選項並解答：\n\n");

// Closes the recogniser however the search ends.
struct ClosingRecognizer {
    std::unique_ptr<TextRecognizer> recognizer;
    // Runs when processImage throws as well as on the normal path, because the object is a local
    // of the coroutine.
    ~ClosingRecognizer()
    {
        if (recognizer)
            recognizer->close();
    }
};

QLabel *photoText(const QString &text, QWidget *parent, bool bold = false, const QColor &colour = AppColors::text)
{
    QLabel *label = plainLabel(text, parent);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    setTextColour(label, colour);
    return label;
}

} // namespace

QStringList photoKeywords(const QString &text)
{
    static const QRegularExpression blanks = EcmaRegex::compile(QStringLiteral("\\s+"));
    QStringList keywords;
    QSet<QString> seen;
    // "Which router elects the Router" gives "which", "router" and "elects": "the" is too short
    // and the second "Router" is a duplicate once lower-cased. Punctuation is not stripped, so
    // "router?" is a keyword of its own.
    for (const QString &word : text.split(blanks)) {
        if (word.size() <= 4)
            continue;
        const QString lower = word.toLower();
        if (!seen.contains(lower)) {
            seen.insert(lower);
            keywords << lower;
        }
    }
    return keywords;
}

int photoScore(const Question &question, const QStringList &keywords)
{
    // Only the title is searched, not the options. The keywords must already be lower-case, as
    // photoKeywords() returns them, or they would miss the lower-cased title.
    const QString text = question.title.toLower();
    int score = 0;
    // A keyword also matches inside a longer word: "route" and "router" score 2 on a title that
    // holds just "router".
    for (const QString &keyword : keywords)
        if (text.contains(keyword))
            ++score;
    return score;
}

// The screen is the parent and destroys this object with itself. Without the slot no button is
// made, but the search can still be called directly.
ExamPhotoSearch::ExamPhotoSearch(AppContext &context, ExamScreenContent *screen, QString examId)
    : QObject(screen), m_context(context), m_screen(screen), m_examId(std::move(examId))
{
    setObjectName(QStringLiteral("exam_photo_search"));
    auto *place = screen->findChild<QWidget *>(QStringLiteral("slot_photo_search"));
    if (!place)
        return;
    QToolButton *button = iconButton(QStringLiteral("photo_search"), QStringLiteral("camera_alt"), Qt::white,
                                     QStringLiteral("拍照搜題"), place);
    connect(button, &QAbstractButton::clicked, this,
            [this] { spawn(_performOcrAndSearch(), QStringLiteral("ExamScreen photo search")); });
    auto *layout = new QHBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    place->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    place->show();
}

// The log entry is written even when the screen is gone; the snack bar needs the screen.
void ExamPhotoSearch::fail(const QString &error)
{
    LogService::log(QStringLiteral("❌ [OCR] Search Error: ") + error);
    if (m_screen)
        m_context.showSnackBar(QStringLiteral("拍照搜題發生錯誤: ") + error, SnackBar::Kind::Error);
}

QCoro::Task<std::optional<ImageSource>> ExamPhotoSearch::askSource()
{
    QDialog *dialog = makeDialog(m_screen, QStringLiteral("photo_search_dialog"), QStringLiteral("拍照/圖片搜題說明"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(MaterialIcons::label(QStringLiteral("camera_alt"), AppColors::blue, 24, dialog));
    heading->addWidget(dialogTitle(QStringLiteral("拍照/圖片搜題說明"), dialog), 1);
    layout->addLayout(heading);
    layout->addWidget(photoText(QStringLiteral("📸 功能說明："), dialog, true));
    layout->addWidget(photoText(QStringLiteral("系統將會辨識圖片中的英文題目，並自動在當前考卷中進行比對與跳轉。"), dialog));
    layout->addWidget(photoText(QStringLiteral("⚠️ 注意事項："), dialog, true, kPhotoAmber));
    layout->addWidget(photoText(QStringLiteral("• 請確保拍攝時文字清晰、無手震且避免反光。\n"
                                               "• 若辨識出的題目不在這張考卷庫中，系統會自動呼叫 AI 助教為您直接進行全文翻譯與解析！"),
                                dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = dialogButton(buttons, QStringLiteral("cancel"), QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton *gallery =
        dialogButton(buttons, QStringLiteral("pick_from_gallery"), QStringLiteral("從相簿選擇"), QDialogButtonBox::ActionRole);
    gallery->setIcon(MaterialIcons::icon(QStringLiteral("photo_library"), AppColors::text, 18));
    QPushButton *camera = dialogButton(buttons, QStringLiteral("open_camera"), QStringLiteral("開啟相機"), QDialogButtonBox::AcceptRole);
    camera->setIcon(MaterialIcons::icon(QStringLiteral("camera_alt"), Qt::white, 18));
    camera->setDefault(true);
    // Stays empty unless one of the two picture buttons sets it, so cancelling is told from a
    // choice by nullopt. The handlers write to it by reference, which works because this coroutine
    // is suspended in awaitDialog() while the dialog is open.
    std::optional<ImageSource> choice;
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(gallery, &QPushButton::clicked, dialog, [dialog, &choice] {
        choice = ImageSource::gallery;
        dialog->accept();
    });
    connect(camera, &QPushButton::clicked, dialog, [dialog, &choice] {
        choice = ImageSource::camera;
        dialog->accept();
    });
    layout->addWidget(buttons);
    // Follows the screen between 280 and 460: a screen 400 wide gives 368, one 200 wide gives 280
    // and one 1000 wide gives 460.
    dialog->setMinimumWidth(std::min(460, std::max(280, m_screen->width() - 32)));
    co_await awaitDialog(dialog);
    co_return choice;
}

QCoro::Task<> ExamPhotoSearch::_performOcrAndSearch()
{
    // A coroutine does not keep its object alive, so this pointer is what tells after each wait
    // whether the members may still be touched.
    QPointer<ExamPhotoSearch> self(this);
    if (!m_screen)
        co_return;
    auto asking = askSource();
    const std::optional<ImageSource> source = co_await asking;
    SIMTRIAL_GUARD(self);
    if (!source || !m_screen)
        co_return;

    // A picker that fails (no camera, no module) ends in a message, not in the error report.
    // Kept to the end of the search: a photo's private folder goes with it.
    std::optional<PickedImage> picked;
    // The handler only stores the text. fail() uses members, so it has to come after the check of
    // self below.
    QString failure;
    try {
        std::shared_ptr<ImagePicker> picker = m_context.get<ImagePicker>();
        // Thrown inside the try so that a missing picker takes the same path as one that fails.
        if (!picker)
            throw StateError(QStringLiteral("No image picker on this system"));
        auto picking = picker->pickImage(m_screen, *source);
        picked = co_await picking;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    if (!failure.isEmpty()) {
        fail(failure);
        co_return;
    }
    // No picture and no failure means nothing was chosen; the search ends without a message.
    if (!picked || !m_screen)
        co_return;
    const QString path = picked->path;

    // An optional, so that reset() can close the notice before a message, a jump or the tutor. On
    // an early co_return its destructor closes it.
    std::optional<ModalProgress> progress;
    progress.emplace(m_screen, QStringLiteral("正在載入照片..."));
    try {
        // Held weakly because the controller may be gone when the recognition ends; it is tested
        // together with the screen after that wait.
        QPointer<ExamController> controller(m_screen->controller());
        progress->setText(QStringLiteral("正在辨識考題文字 (ML OCR)..."));
        std::shared_ptr<TextRecognizerFactory> recognizers = m_context.get<TextRecognizerFactory>();
        if (!recognizers)
            throw StateError(QStringLiteral("No text recognizer on this system"));
        QString text;
        {
            // The inner block closes the recogniser as soon as the text is copied out, before the
            // search through the questions starts.
            ClosingRecognizer recognizer{recognizers->create()};
            auto recognizing = recognizer.recognizer->processImage(path);
            const QString found = co_await recognizing;
            text = found.trimmed();
        }
        SIMTRIAL_GUARD(self);
        if (!m_screen || !controller)
            co_return;
        if (text.isEmpty()) {
            progress.reset();
            m_screen->_showSnackBar(QStringLiteral("未能辨識出任何文字，請再試一次。"));
            co_return;
        }
        LogService::log(QStringLiteral("🧠 [OCR] Recognized text: ") + text);
        const QStringList keys = controller->questionKeys();
        progress->setText(QStringLiteral("正在比對當前試卷庫 (共 %1 題)...").arg(keys.size()));
        const QStringList keywords = photoKeywords(text);
        // Text made up of short words, such as "What is RIP", gives no keywords. Every question
        // would score 0, so the search stops here.
        if (keywords.isEmpty()) {
            progress.reset();
            m_screen->_showSnackBar(QStringLiteral("辨識出的文字不足以進行關鍵字搜尋。"));
            co_return;
        }

        std::optional<int> best;
        int bestScore = 0;
        // The comparison is strict: with scores 2, 3, 3 the second question wins, and a question
        // that scores 0 is never taken.
        const auto consider = [&](int index, const Question &question) {
            const int score = photoScore(question, keywords);
            if (score > bestScore) {
                bestScore = score;
                best = index;
            }
        };
        // Questions the controller already holds are scored without a wait. The position in the
        // list searched, here or in the keys below, is what jumpToQuestion() gets, so both must
        // follow the controller's order.
        const std::optional<QList<Question>> held = controller->powerSyncQuestions();
        if (held && !held->isEmpty()) {
            for (int i = 0; i < held->size(); ++i)
                consider(i, held->at(i));
        } else {
            // Nothing is held, so each question is fetched by its key, one after the other.
            std::shared_ptr<DatabaseService> provided = m_context.get<DatabaseService>();
            DatabaseService database = provided ? *provided : DatabaseService();
            for (int i = 0; i < keys.size(); ++i) {
                // With 45 keys the loop pauses before keys 0, 20 and 40. The object may be
                // destroyed in a pause, hence the check after it.
                if (i % kYieldEvery == 0) {
                    auto pause = QCoro::sleepFor(0ms);
                    co_await pause;
                    SIMTRIAL_GUARD(self);
                }
                auto fetching = database.getQuestion(keys.at(i), m_examId);
                const std::optional<Question> question = co_await fetching;
                SIMTRIAL_GUARD(self);
                // A question that was not found is skipped, but i still advances, so the later
                // indexes keep matching their keys.
                if (question)
                    consider(i, *question);
            }
        }
        progress.reset();
        if (!m_screen || !controller)
            co_return;

        // One matching keyword is too weak to jump on and is treated like none. best is tested
        // first because it stays empty when every score is 0.
        if (!best || bestScore < kMinimumScore) {
            m_screen->_showSnackBar(QStringLiteral("本張考卷查無此題。正在開啟 AI 助教為您直接解析此拍照內容！"));
            if (const std::optional<Question> &current = controller->currentQuestion()) {
                std::optional<QString> picture;
                // Reads the picture again from its path, which is why picked has to live until
                // here. If it cannot be opened, the tutor still opens with the text alone.
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    picture = QString::fromLatin1(file.readAll().toBase64());
                else
                    LogService::log(QStringLiteral("⚠️ [OCR] Failed to read image bytes for tutor chat: ") + file.errorString());
                m_screen->_openAiTutorBottomSheet(*current, kTutorPrompt + text, picture);
            }
            co_return;
        }
        controller->jumpToQuestion(*best);
        m_screen->_showSnackBar(QStringLiteral("已找到匹配度最高的題目（匹配了 %1 個關鍵字）！").arg(bestScore));
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    // Reached with a text only after an exception. The exception may have come out of a wait
    // during which this object was destroyed, so self is tested before fail(). Resetting a notice
    // that is already closed does nothing.
    if (!failure.isEmpty()) {
        progress.reset();
        if (self)
            fail(failure);
    }
}
