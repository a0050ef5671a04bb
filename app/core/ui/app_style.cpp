#include "core/ui/app_style.h"

#include <QApplication>
#include <QStyle>
#include <QPalette>
#include <QStyleFactory>

namespace {
// Primary blue, neutral greys, red for destructive actions.
const char *const kStyleSheet = R"(
QMainWindow, QDialog { background-color: #f6f7f9; }
/* Labels take their text colour from the palette (WindowText), so a screen may colour one without a style sheet of its own. */

QPushButton {
    background-color: #ffffff;
    color: #1f2328;
    border: 1px solid #d0d7de;
    border-radius: 8px;
    padding: 6px 16px;
    min-height: 20px;
}
QPushButton:hover { background-color: #f0f3f6; }
QPushButton:pressed { background-color: #e4e8ec; }
QPushButton:disabled { color: #8c959f; background-color: #f6f8fa; border-color: #e1e4e8; }
QPushButton:default {
    background-color: #1a73e8;
    color: #ffffff;
    border: 1px solid #1a73e8;
}
QPushButton:default:hover { background-color: #1765cc; }
QPushButton:default:pressed { background-color: #1558b0; }
QPushButton[destructive="true"] {
    background-color: #d32f2f;
    color: #ffffff;
    border: 1px solid #d32f2f;
}
QPushButton[destructive="true"]:hover { background-color: #c62828; }
QPushButton[destructive="true"]:pressed { background-color: #b71c1c; }

QPushButton[role="link"], QPushButton[role="link"]:disabled {
    background: transparent; border: none; padding: 2px 0; text-align: left; text-decoration: underline; color: #1a73e8;
}
QPushButton[role="link"]:disabled { color: #8c959f; }
QPushButton[role="link"][tone="light"] { color: #ffffff; }
QPushButton[role="link"][tone="light"]:disabled { color: rgba(255, 255, 255, 150); }

QToolButton[role="icon"] { background: transparent; border: none; padding: 6px; border-radius: 6px; }
QToolButton[role="icon"]:hover { background-color: rgba(0, 0, 0, 18); }
QToolButton[role="icon"][tone="light"]:hover { background-color: rgba(255, 255, 255, 40); }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background-color: #ffffff;
    border: 1px solid #d0d7de;
    border-radius: 6px;
    padding: 5px 8px;
    selection-background-color: #1a73e8;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    border: 1px solid #1a73e8;
}

QProgressBar {
    border: none;
    border-radius: 3px;
    background-color: #e4e8ec;
    max-height: 6px;
}
QProgressBar::chunk { background-color: #1a73e8; border-radius: 3px; }

/* Style properties (set them before the first show, or through setStyleProperty): role = title | strong | caption | section | link | icon | flat | outlined | bar_action | choice | chip | count_chip | choice_box | lab_card | device_card | rule_row | score | top_bar | drawer_entry | drawer_title | drawer_subtitle; tone = danger | light | success | current; accent = a notebook kind. */
*[role="title"] { font-size: 16px; font-weight: bold; }
*[role="strong"] { font-weight: bold; }
*[role="caption"] { font-size: 12px; color: #6b7280; }
*[role="section"] { font-weight: bold; margin-top: 8px; }
*[tone="danger"] { color: #d32f2f; }

QWidget[role="top_bar"] { background-color: #ffffff; border-bottom: 1px solid #d0d7de; }
QPushButton[role="flat"] { border: none; background: transparent; padding: 6px; }
QPushButton[role="flat"]:hover { background-color: #f0f3f6; border-radius: 6px; }
QPushButton[role="bar_action"] { border: none; background: transparent; padding: 6px 8px; color: #1a73e8; }
QPushButton[role="bar_action"]:hover { background-color: #f0f3f6; border-radius: 6px; }
QPushButton[role="bar_action"]:disabled { color: #8c959f; }
QPushButton[role="outlined"] { border: 1px solid #1a73e8; color: #1a73e8; }
QPushButton[role="outlined"]:disabled { border-color: #e1e4e8; color: #8c959f; }
QPushButton[role="choice"] { text-align: left; padding: 8px 12px; }
QPushButton[role="count_chip"] { border-radius: 18px; }
QPushButton[role="count_chip"]:checked { background-color: #e8f0fe; color: #1a73e8; border: 2px solid #1a73e8; font-weight: bold; }

/* The dashboard's drawer. */
QFrame#dashboard_drawer_panel, QWidget#dashboard_drawer_content { background-color: #ffffff; }
QFrame#dashboard_drawer_panel { border-right: 1px solid #d0d7de; }
QFrame#dashboard_drawer_header { background-color: #1a73e8; }
QFrame#dashboard_drawer_header QLabel { color: #ffffff; }
QLabel#drawer_user_name { font-size: 16px; font-weight: bold; }
QPushButton[role="drawer_entry"] { border: none; border-radius: 0; background: transparent; text-align: left; padding: 0; }
QPushButton[role="drawer_entry"]:hover { background-color: #f0f3f6; }
QPushButton[role="drawer_entry"]:focus { background-color: #e8f0fe; }
QLabel[role="drawer_title"] { color: #1f2328; font-size: 14px; }
QLabel[role="drawer_subtitle"] { color: #57606a; font-size: 12px; }
QLabel[role="drawer_title"]:disabled, QLabel[role="drawer_subtitle"]:disabled { color: #a0a7ae; }
QLabel#drawer_version { color: #57606a; font-size: 12px; }
QFrame#drawer_divider { color: #d0d7de; }
QCheckBox#adk_cloud_run_switch { padding: 10px 16px; }

/* Practice and timed-exam pages. */
QLabel#question_position_chip { background: #e8eaf6; color: #1f2328; border-radius: 12px; padding: 4px 14px; font-weight: bold; }
QPushButton#view_details_report { background: transparent; color: #eceff1; border: 1px solid #90a4ae; }
QPushButton#view_details_report:hover { background: rgba(255,255,255,25); }
QLabel#simtrial_verdict { color: #ffffff; border-radius: 12px; padding: 4px 14px; font-weight: bold; }
QLabel#simtrial_verdict[tone="success"] { background-color: #2e7d32; }
QLabel#simtrial_verdict[tone="danger"] { background-color: #d32f2f; }
QLabel#review_type { color: #656d76; background-color: #f0f3f6; border-radius: 4px; padding: 2px 6px; font-size: 8pt; }
QLabel#source_title { font-weight: bold; font-size: 11pt; }
QLabel#source_subtitle { color: #8c959f; font-size: 9pt; }
QPushButton#start_cml_lab_exam { background-color: #7b1fa2; color: white; border: 1px solid #7b1fa2; }
QPushButton#start_cml_lab_exam:hover { background-color: #6a1b9a; }
QPushButton#show_answer { background-color: #1a73e8; color: white; border: 1px solid #1a73e8; font-weight: bold; }
QPushButton#show_answer:hover { background-color: #1765cc; }
QLabel#source_login_required { color: #ffffff; background-color: #d32f2f; border-radius: 10px; padding: 2px 8px; font-size: 8pt; font-weight: bold; }

/* Bars, panels and boxes, by object name. */
#labHubTitleBar { background-color: #ffffff; border-bottom: 1px solid #e5e7eb; }
#labStatusLine { background-color: #f9fafb; border-bottom: 1px solid #e5e7eb; }
#dashboard_top_bar { background: #ffffff; border-bottom: 1px solid #e1e4e8; }
QFrame#admin_control_panel { background: #eeeeee; border-top: 1px solid #e0e0e0; }
QFrame#sync_reason_box { background: #e8eaf6; border: 1px solid #c5cae9; border-radius: 8px; }
QFrame#delete_all_box { background: #ffebee; border: 1px solid #ffcdd2; border-radius: 8px; }
QFrame#bottom_area { background: white; border-top: 1px solid #d0d7de; }
#login_top_bar { background: #ffffff; border-bottom: 1px solid #e1e4e8; }
QFrame#question_search_bar { background: white; border-bottom: 1px solid #e0e0e0; }
#role_row { background-color: #ffffff; border-bottom: 1px solid #d0d7de; }
#simtrial_bottom { background-color: #ffffff; border-top: 1px solid #d0d7de; }
#unauthorized_top_bar { background: #ffffff; border-bottom: 1px solid #e1e4e8; }
QFrame#review_action_bar { border-top: 1px solid #d0d7de; }
QWidget#explanation_chip_row { background: transparent; }
QWidget#image_load_failed { background-color: #eeeeee; border-radius: 6px; }
QWidget#image_pane { background-color: #000000; border-radius: 8px; }

/* The lab hub. */
QLabel#labHubTitle { font-size: 16px; font-weight: bold; color: #111827; }
QFrame#labHubServerPanel, QFrame[role="lab_card"] { background-color: #ffffff; border: 1px solid #e5e7eb; border-radius: 10px; }
QLabel#labHubLabTitle { font-size: 15px; font-weight: bold; color: #111827; }
QLabel#labHubLabNote { font-size: 12px; color: #0f766e; }
QLabel#labHubDomainTag, QLabel#labHubDurationTag { border-radius: 4px; padding: 2px 6px; font-size: 11px; font-weight: bold; }
QLabel#labHubDomainTag { color: #1d4ed8; background-color: rgba(29, 78, 216, 30); }
QLabel#labHubDurationTag { color: #b45309; background-color: rgba(180, 83, 9, 30); }
QFrame[role="lab_card"] QPushButton { background-color: #0f766e; color: white; border: none; border-radius: 6px; padding: 8px 14px; font-weight: bold; }
QFrame[role="lab_card"] QPushButton:hover { background-color: #115e59; }
QPushButton#labHubProvision { background-color: #1d4ed8; color: white; border: none; border-radius: 6px; padding: 8px 12px; font-weight: bold; }
QPushButton#labHubProvision[tone="success"] { background-color: #0f766e; }
QPushButton#labHubProvision:disabled { background-color: #9ca3af; }
QFrame[role="choice_box"] { background-color: #f9fafb; border: 1px solid #d1d5db; border-radius: 8px; }
QFrame[role="choice_box"]:hover, QFrame[role="choice_box"]:focus { border-color: #0f766e; background-color: #f0fdfa; }
QFrame[role="choice_box"] QLabel { background: transparent; border: none; }
QLabel#choice_head { font-weight: bold; color: #111827; }
QLabel#choice_body { font-size: 12px; color: #4b5563; }

/* The lab terminal, its dialogs and its report. */
#labTitleBar { background-color: #ffffff; border-bottom: 1px solid #e5e7eb; }
#labTitle { font-size: 16px; font-weight: bold; color: #111827; }
#labDomain { font-size: 12px; color: #6b7280; }
QLabel#labStatusText { font-size: 12px; }
QPushButton#labGradeButton, QPushButton#labReportEnd { background-color: #0f766e; color: white; border: none; border-radius: 6px; padding: 6px 12px; font-weight: bold; }
QPushButton#labGradeButton:hover { background-color: #115e59; }
QPushButton#labGradeButton:disabled { background-color: #9ca3af; }
QFrame#labTimeChip { background-color: #f3f4f6; border: 1px solid #d1d5db; border-radius: 12px; }
QFrame#labTimeChip[tone="danger"] { background-color: #fef2f2; border: 1px solid #dc2626; }
QWidget#labAiSheetGrip QFrame { background-color: #d1d5db; border-radius: 2px; }
QLabel#labReportTimeUp { color: #dc2626; font-weight: bold; }
QLabel#labReportNoOutput { color: #b45309; background-color: #fffbeb; border: 1px solid #fcd34d; border-radius: 6px; padding: 6px; }
QFrame#labScorePanel { background-color: #f9fafb; border: 1px solid #e5e7eb; border-radius: 8px; }
QLabel[role="score"] { font-size: 20px; font-weight: bold; }
QFrame[role="rule_row"] { border-radius: 6px; background-color: #fef2f2; }
QFrame[role="rule_row"][tone="success"] { background-color: #f0fdf4; }
QFrame#labReportRemediation { background-color: #fffbeb; border: 1px solid #fde68a; border-radius: 8px; }
QLabel#labReportRemediationHeading { font-weight: bold; color: #92400e; }
QFrame#labTopologyNotes, QFrame#labEnglishScenario, QFrame#labAccessHeader, QFrame[role="device_card"], QFrame#labOutsideClientPanel, QFrame#labSafetyPanel, QFrame#labGuidePanel { border-radius: 8px; }
QFrame#labTopologyNotes { background-color: #eff6ff; border: 1px solid #bfdbfe; }
QFrame#labEnglishScenario { background-color: #f5f3ff; border: 1px solid #ddd6fe; }
QFrame#labAccessHeader { background-color: #ecfdf5; border: 1px solid #a7f3d0; }
QFrame[role="device_card"] { background-color: #ffffff; border: 1px solid #e5e7eb; }
QFrame[role="device_card"][tone="current"] { background-color: #f0fdfa; border: 2px solid #14b8a6; }
QFrame#labOutsideClientPanel { background-color: #f8fafc; border: 1px solid #cbd5e1; }
QFrame#labSafetyPanel { background-color: #f0fdf4; border: 1px solid #bbf7d0; }
QFrame#labGuidePanel { background-color: #fffbeb; border: 1px solid #fde68a; }
QLabel#labTaskBullet { color: #d97706; font-weight: bold; }
QLabel#labCurrentBadge { background-color: #14b8a6; color: white; border-radius: 6px; padding: 2px 8px; }
QLabel#labOutsideCommand { background-color: #000000; color: #4ade80; font-family: monospace; padding: 8px; border-radius: 6px; }
QPlainTextEdit#labDebugLogText { background-color: #000000; color: #4ade80; font-family: monospace; font-size: 12px; border: 1px solid #374151; border-radius: 6px; }
#labCommandRow { background-color: #161b22; }
#labPrompt { color: #4ade80; font-family: monospace; font-weight: bold; font-size: 13px; }
QLineEdit#labCommandField { font-family: monospace; font-size: 13px; color: #e6edf3; background-color: #0d1117; border: 1px solid #30363d; border-radius: 6px; padding: 5px 8px; }
QLineEdit#labCommandField:focus { border-color: #4ade80; }
QLineEdit#labCommandField:disabled { color: #8b949e; background-color: #161b22; }
#labSendButton { font-family: 'Material Icons'; font-size: 20px; color: #4ade80; background: transparent; border: 1px solid #30363d; border-radius: 6px; min-width: 34px; min-height: 30px; }
#labSendButton:hover { background-color: #21262d; }
#labSendButton:disabled { color: #484f58; }
#labAuxKeyboard { background-color: #161b22; }
#labAuxKeyboard QScrollArea { background: transparent; border: none; }
#labAuxKeyboard QScrollArea > QWidget > QWidget { background: transparent; }
#labAuxKeyboard QScrollBar:horizontal { height: 4px; background: transparent; border: none; margin: 0; }
#labAuxKeyboard QScrollBar::handle:horizontal { background: #30363d; border-radius: 2px; min-width: 24px; }
#labAuxKeyboard QScrollBar::add-line:horizontal, #labAuxKeyboard QScrollBar::sub-line:horizontal { width: 0; border: none; background: none; }
#labAuxKeyboard QScrollBar::add-page:horizontal, #labAuxKeyboard QScrollBar::sub-page:horizontal { background: none; }

/* Kit parts: notices, sheets, dialogs, the error view. */
#sign_in_not_remembered { background: #fff3e0; border-bottom: 1px solid #ef6c00; }
QFrame#bottom_sheet_panel { background-color: #ffffff; border-top-left-radius: 12px; border-top-right-radius: 12px; }
QLabel#error_dialog_title { color: #d32f2f; font-weight: bold; font-size: 16px; }
QWidget#global_error_view { background-color: #1e1e1e; }
QWidget#global_error_view QPlainTextEdit#error_details { background-color: #121212; color: #e0e0e0; border: 1px solid #5f6368; border-radius: 6px; }
QPushButton#go_back_dashboard { background: transparent; border: none; color: #8ab4f8; }
QPushButton#go_back_dashboard:hover { text-decoration: underline; }

QToolButton#podcast_play { background-color: #1a73e8; border: none; border-radius: 23px; padding: 8px; }
QToolButton#podcast_play:hover { background-color: #1765cc; }
QToolButton#podcast_speed { padding: 4px 10px; border: 1px solid #d0d7de; border-radius: 6px; background-color: #ffffff; }
QToolButton#podcast_speed::menu-indicator { image: none; width: 0px; }
QFrame#podcast_pill { background-color: #ede9fe; border-radius: 11px; }
QFrame#studio_header_bar { background-color: #ffffff; border-bottom: 1px solid #e1e4e8; }
QFrame#studio_progress { background-color: #e8f0fe; border-radius: 8px; }
QWidget#studio_list, QWidget#studio_items, QWidget#studio_player_slot { background: transparent; }
QPushButton[role="chip"] { border-radius: 14px; padding: 4px 12px; background-color: #f3f4f6; }
QPushButton[role="chip"]:hover { background-color: #e5e7eb; }
QPushButton[role="link"][tone="danger"] { color: #d32f2f; }
QPlainTextEdit[accent="studyGuide"]:focus { border: 1px solid #1e6fd9; }
QPlainTextEdit[accent="faq"]:focus { border: 1px solid #e65c00; }
QPlainTextEdit[accent="cliCheatSheet"]:focus { border: 1px solid #2e7d32; }
QPlainTextEdit[accent="quiz"]:focus { border: 1px solid #7b1fa2; }
QPlainTextEdit[accent="audioOverview"]:focus { border: 1px solid #c2185b; }
QPlainTextEdit[accent="custom"]:focus { border: 1px solid #d97706; }
/* Badges and banners of the AI screens; the AI set-up dialog is dark. */
QLabel[role="badge"] { border-radius: 8px; padding: 2px 8px; font-size: 11px; font-weight: bold; color: #ffffff; background-color: #6b7280; }
QLabel[role="badge"][tone="success"] { background-color: #2e7d32; }
QLabel[role="badge"][tone="warning"], QLabel[role="badge"][tone="amber"] { background-color: #b45309; }
QLabel[role="badge"][tone="current"], QLabel[role="badge"][tone="blue"] { background-color: #1a73e8; }
QLabel[role="badge"][tone="purple"] { background-color: #7b1fa2; }
QLabel[role="badge"][tone="teal"] { background-color: #00796b; }
QLabel[role="badge"][tone="indigo"] { background-color: #3949ab; }
QLabel[role="badge"][tone="deep_orange"] { background-color: #e64a19; }
QLabel[role="badge"][tone="cyan"] { background-color: #0097a7; }
QLabel[role="banner"] { border-radius: 6px; padding: 8px 10px; color: #ffffff; }
QLabel[role="banner"][tone="danger"] { background-color: #b71c1c; }
QLabel[role="banner"][tone="success"] { background-color: #1b5e20; }
QLabel[role="banner"][tone="warning"] { background-color: #fff8e1; color: #8d6e00; border: 1px solid #ffca28; }
QDialog#ai_environment_setup_dialog { background-color: #1e1f2b; }
QDialog#ai_environment_setup_dialog QLabel { color: #e6edf3; }
QDialog#ai_environment_setup_dialog QLabel[role="caption"] { color: #a6adc8; }
QDialog#ai_environment_setup_dialog QLabel[role="badge"] { color: #ffffff; }
QDialog#ai_environment_setup_dialog QFrame[role="dark_section"] { background-color: #2a2b3a; border-radius: 10px; }
QDialog#ai_environment_setup_dialog QFrame[role="dark_row"] { background-color: #1e1f2b; border-radius: 8px; }
QDialog#ai_environment_setup_dialog QScrollArea, QDialog#ai_environment_setup_dialog QWidget#ai_setup_body { background: transparent; }
QDialog#ai_environment_setup_dialog QLineEdit { background-color: #11121a; color: #e6edf3; border: 1px solid #45475a; border-radius: 6px; padding: 6px; }
QDialog#ai_environment_setup_dialog QPushButton[role="outlined"] { background: transparent; border: 1px solid #90caf9; color: #90caf9; }
QDialog#ai_environment_setup_dialog QPushButton[role="outlined"][tone="danger"] { border-color: #ef5350; color: #ef9a9a; }
QDialog#ai_environment_setup_dialog QPushButton[role="link"] { color: #90caf9; }
QToolTip { color: #ffffff; background-color: #323232; border: none; padding: 4px 8px; }
)";
} // namespace

QString appStyleSheet()
{
    return QString::fromUtf8(kStyleSheet);
}

void applyAppStyle(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf7, 0xf9));
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf3, 0xf6));
    palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Highlight, QColor(0x1a, 0x73, 0xe8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x1a, 0x73, 0xe8));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x95, 0x9f));
    QApplication::setPalette(palette);
    app.setStyleSheet(appStyleSheet());
}
