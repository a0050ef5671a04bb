/*
 * Gives the application its look in three layers that must agree: the Fusion style for drawing, a
 * light palette for what the rules leave open, and one long application-wide style sheet. The
 * sheet is a constant, turned into a QString on request, and nothing here keeps state between
 * calls. applyAppStyle puts the layers on from the bottom up, since each builds on the ones before
 * it. Screens take part without calling in here: rules find widgets by class, object name or
 * dynamic property, so a renamed class or object loses its look without any error.
 */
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

/* Style properties (set them before the first show, or through setStyleProperty): role = title | strong | caption | section | link | icon | flat | outlined | bar_action | choice | chip | count_chip | choice_box | lab_card | device_card | rule_row | score | top_bar | drawer_entry | drawer_title | drawer_subtitle | filled | language_chip | confirm | list_row | panel_tool | compact | search_chip | overlay | question_badge; tone = danger | light | success | current | warning | chosen | wrong; theme = dark | light (the page a part sits on); shape = circle; accent = a notebook kind, a user role (admin | viewer | tester) or a question badge's kind. */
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
/* The picture reference sheet: dark, with thin light scroll handles on no track, here and in
   what it holds (the app's light scroll bars stood out of the dark sheet as white bands). */
QFrame#bottom_sheet_panel[theme="dark"] { background-color: #121417; border-top-left-radius: 20px; border-top-right-radius: 20px; }
QScrollArea#reference_scroll, QScrollArea#reference_scroll QScrollArea, QScrollArea#reference_scroll > QWidget > QWidget#reference_body { background: transparent; }
QScrollArea#reference_scroll QScrollBar { background: transparent; margin: 0; border: none; }
QScrollArea#reference_scroll QScrollBar:vertical { width: 8px; }
QScrollArea#reference_scroll QScrollBar:horizontal { height: 8px; }
QScrollArea#reference_scroll QScrollBar::handle { background: rgba(255, 255, 255, 70); border-radius: 4px; }
QScrollArea#reference_scroll QScrollBar::handle:vertical { min-height: 32px; }
QScrollArea#reference_scroll QScrollBar::handle:horizontal { min-width: 32px; }
QScrollArea#reference_scroll QScrollBar::handle:hover { background: rgba(255, 255, 255, 120); }
QScrollArea#reference_scroll QScrollBar::add-line, QScrollArea#reference_scroll QScrollBar::sub-line { width: 0; height: 0; }
QScrollArea#reference_scroll QScrollBar::add-page, QScrollArea#reference_scroll QScrollBar::sub-page { background: none; }
QPushButton[role="overlay"], QPushButton[role="overlay"]:pressed, QPushButton[role="overlay"]:default {
    background-color: rgba(0, 0, 0, 150); border: none; border-radius: 20px; padding: 0; min-height: 0;
}
QPushButton[role="overlay"]:hover { background-color: rgba(60, 60, 60, 210); }
QPushButton[role="overlay"]:disabled { background-color: rgba(0, 0, 0, 60); }
QuestionImageReferenceDialog QWidget#tap_to_zoom_image { background-color: rgba(0, 0, 0, 170); border-radius: 12px; }

/* Answer options: the letter markers (tone = chosen | success | wrong, shape = circle, theme = dark). */
QLabel#option_marker { color: #ffffff; border-radius: 6px; background-color: #9e9e9e; }
QLabel#option_marker[shape="circle"] { border-radius: 14px; }
QLabel#option_marker[tone="chosen"] { background-color: #1a73e8; }
QLabel#option_marker[tone="success"] { background-color: #2e7d32; }
QLabel#option_marker[tone="wrong"] { background-color: #7b1fa2; }
QLabel#option_marker[theme="dark"] { background-color: #5f6368; }
QLabel#option_marker[theme="dark"][tone="chosen"] { background-color: #4d94ff; }
QLabel#option_marker[theme="dark"][tone="success"] { background-color: #4caf50; }
QLabel#option_marker[theme="dark"][tone="wrong"] { background-color: #ba68c8; }
/* The CLI simulator: a dark terminal whatever the theme. */
QTabBar#sim_device_tabs::tab { padding: 8px 16px; color: #656d76; border: none; border-bottom: 2px solid transparent; background: transparent; }
QTabBar#sim_device_tabs::tab:selected { color: #1a73e8; border-bottom: 2px solid #1a73e8; }
QTabBar#sim_device_tabs[theme="dark"]::tab { color: #9aa0a6; }
QTabBar#sim_device_tabs[theme="dark"]::tab:selected { color: #4d94ff; border-bottom: 2px solid #4d94ff; }
QWidget#sim_terminal_header { background-color: #1c1c1c; border-top-left-radius: 8px; border-top-right-radius: 8px; }
QWidget#sim_terminal_prompt { background-color: #111111; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton#sim_clear_history, QPushButton#sim_send { background: transparent; border: none; padding: 4px; min-height: 0; }
QPushButton#sim_clear_history:hover { background: #333333; border-radius: 4px; }
QPushButton#sim_send:hover { background: #2a2a2a; border-radius: 4px; }
QuestionOptionsWidget QScrollArea#sim_history, QScrollArea#sim_history > QWidget > QWidget,
QuestionOptionsWidget QScrollArea#sim_quick_commands, QScrollArea#sim_quick_commands > QWidget > QWidget { background: black; }
QScrollArea#sim_quick_commands QScrollBar:horizontal { height: 6px; background: black; border: none; }
QScrollArea#sim_quick_commands QScrollBar::handle:horizontal { background: #424242; border-radius: 3px; min-width: 24px; }
QScrollArea#sim_quick_commands QScrollBar::add-line:horizontal, QScrollArea#sim_quick_commands QScrollBar::sub-line:horizontal { width: 0; }
QPushButton#sim_quick_command { background: #263238; color: #69f0ae; border: 1px solid #37474f; border-radius: 12px; padding: 3px 10px; min-height: 0; }
QPushButton#sim_quick_command:hover { background: #37474f; }
QLineEdit#sim_command_line { background: transparent; color: white; border: none; padding: 4px; }
QLabel#sim_analysis_device { background-color: #eceff1; color: #0d47a1; font-weight: bold; border-radius: 4px; padding: 2px 8px; }

/* The explanation view (theme = dark where its page is dark). A role's own rule names the
   hover, pressed and default states so the plain button's feedback stays out. */
QPushButton[role="filled"], QPushButton[role="filled"]:hover, QPushButton[role="filled"]:pressed, QPushButton[role="filled"]:default {
    background-color: #1a73e8; color: white; border: 1px solid #1a73e8; border-radius: 8px; padding: 6px 14px; font-weight: bold;
}
QPushButton[role="filled"][tone="success"] { background-color: #2e7d32; border-color: #2e7d32; }
QPushButton[role="filled"][tone="danger"] { background-color: #d32f2f; border-color: #d32f2f; }
QPushButton[role="filled"][tone="warning"] { background-color: #ef6c00; border-color: #ef6c00; }
QPushButton[role="filled"]:disabled { background-color: #9e9e9e; border-color: #9e9e9e; }
QPushButton[role="language_chip"], QPushButton[role="language_chip"]:hover, QPushButton[role="language_chip"]:pressed, QPushButton[role="language_chip"]:default {
    background: #ffffff; color: #1f2328; border: 1px solid #d0d7de; border-radius: 16px; padding: 5px 14px;
}
QPushButton[role="language_chip"]:checked { background: #e3f2fd; color: #0d47a1; border-color: #1a73e8; }
QPushButton[role="language_chip"][theme="dark"] { background: #2a2f36; color: #e0e0e0; border: 1px solid #3d444d; }
QPushButton[role="language_chip"][theme="dark"]:checked { background: #1e3a5f; color: #90caf9; border-color: #90caf9; }
QScrollArea#explanation_chips { background: transparent; }
QLabel#pending_badge { background: #fff3e0; color: #e65100; border: 1px solid #ffb74d; border-radius: 6px; padding: 2px 8px; font-weight: bold; }
QTextBrowser#explanation_markdown { background: transparent; border: none; padding: 0; }
QTextBrowser#chat_bubble_text { background: transparent; border: none; padding: 0; }
QPushButton#regenerate_explanation { background: transparent; color: #1a73e8; border: 1px solid #1a73e8; border-radius: 8px; padding: 6px 14px; }
QPushButton#regenerate_explanation[theme="dark"] { color: #90caf9; border-color: #90caf9; }

/* A question drawn for export: black on white, whatever the app's look. */
QWidget#question_export_view { background: white; }
QuestionExportView MarkdownView, QuestionExportView MarkdownView * { background: transparent; color: black; }
QLabel#export_question_number { color: #1565c0; background: transparent; }
QLabel#export_type_badge { color: #1565c0; background: #e3f2fd; border: 1px solid #90caf9; border-radius: 12px; padding: 4px 12px; }
QuestionExportView QLabel#option_badge { background: #e0e0e0; color: black; border-radius: 16px; }
QuestionExportView QLabel#option_badge[tone="success"] { background: #2e7d32; color: white; }
QuestionExportView QLabel#option_text { color: black; background: transparent; }
QLabel#export_explanation_heading { color: #757575; background: transparent; }
/* Administrator pages. A role's own rule names the pressed and default states so the
   plain button's feedback stays out. */
QPushButton[role="confirm"], QPushButton[role="confirm"]:pressed, QPushButton[role="confirm"]:default {
    background-color: #1976d2; color: white; border: 1px solid #1976d2; border-radius: 6px; padding: 6px 14px; font-weight: bold;
}
QPushButton[role="confirm"]:hover { background-color: #1667b7; }
QPushButton[role="confirm"][tone="success"] { background-color: #2e7d32; border-color: #2e7d32; }
QPushButton[role="confirm"][tone="success"]:hover { background-color: #286d2b; }
QPushButton[role="confirm"][tone="warning"] { background-color: #ef6c00; border-color: #ef6c00; }
QPushButton[role="confirm"][tone="warning"]:hover { background-color: #d05e00; }
QPushButton[role="list_row"], QPushButton[role="list_row"]:pressed, QPushButton[role="list_row"]:default {
    text-align: left; border: none; border-radius: 6px; background: transparent; padding: 0;
}
QPushButton[role="list_row"]:hover, QPushButton[role="list_row"]:focus { background: #f0f3f6; }
QPushButton[role="panel_tool"], QPushButton[role="panel_tool"]:pressed, QPushButton[role="panel_tool"]:default {
    background: transparent; border: none; padding: 8px; border-radius: 18px;
}
QPushButton[role="panel_tool"]:hover, QPushButton[role="panel_tool"]:focus { background: rgba(0,0,0,20); }
QPushButton[role="panel_tool"]:disabled { background: transparent; }
QPushButton[role="panel_tool"][tone="danger"] { background: #ffebee; }
QPushButton[role="panel_tool"][tone="danger"]:hover, QPushButton[role="panel_tool"][tone="danger"]:focus { background: #ffcdd2; }
QPushButton[role="panel_tool"][tone="danger"]:disabled { background: #f6f8fa; }
QLabel#sync_reason_heading { font-size: 18px; font-weight: bold; color: #1f2328; }
QLabel#sync_reason_db_desc { font-weight: 600; color: #1f2328; }
QLabel#delete_all_target { background: transparent; color: #b71c1c; font-weight: bold; }
QLabel#user_avatar { background-color: #656d76; border-radius: 22px; }
QLabel#user_avatar[accent="admin"] { background-color: #ef6c00; }
QLabel#user_avatar[accent="viewer"] { background-color: #1a73e8; }
QLabel#user_avatar[accent="tester"] { background-color: #8e24aa; }
QLabel#role_badge { color: #656d76; background-color: rgba(101,109,118,30); border-radius: 6px; padding: 1px 8px; }
QLabel#role_badge[accent="admin"] { color: #ef6c00; background-color: rgba(239,108,0,30); }
QLabel#role_badge[accent="viewer"] { color: #1a73e8; background-color: rgba(26,115,232,30); }
QLabel#role_badge[accent="tester"] { color: #8e24aa; background-color: rgba(142,36,170,30); }
QPushButton#user_email { border: none; background: transparent; color: #1f2328; font-weight: bold; text-align: left; padding: 0; }
QPushButton#user_email[tone="danger"] { color: #d32f2f; text-decoration: underline; }
QPushButton[role="compact"] { padding: 4px 8px; }
QPushButton#no_expiry_set { color: #ef6c00; }
QFrame#stat_approved, QFrame#stat_unapproved, QFrame#stat_total { border-radius: 8px; }
QFrame#stat_approved { background-color: rgba(46,125,50,24); }
QFrame#stat_unapproved { background-color: rgba(211,47,47,24); }
QFrame#stat_total { background-color: rgba(101,109,118,24); }
QToolButton#approved_numbers_toggle, QToolButton#pending_card_toggle { border: none; font-weight: bold; }
QPushButton#copy_row_report { border: none; background: transparent; padding: 4px; }
QPushButton#copy_row_report:hover { background-color: #f0f3f6; border-radius: 6px; }
AdminApprovalScreen QPushButton#reject { color: #d32f2f; }
AdminApprovalScreen QPushButton#approve { background-color: #2e7d32; color: white; border: none; }

/* Question search. */
QFrame[role="search_chip"] { background: #f1f3f4; border-radius: 10px; }
QFrame#chip_topic { background: #e3f2fd; }
QFrame#chip_image[tone="success"] { background: #e8f5e9; }
QFrame#chip_similarity { background: #f3e5f5; }
QLabel#chip_topic_text, QLabel#chip_type_text, QLabel#chip_image_text, QLabel#chip_similarity_text { color: #1f2328; background: transparent; font-size: 11px; }
QLabel#chip_topic_text { color: #1565c0; }
QLabel#chip_image_text { color: #5f6368; }
QLabel#chip_image_text[tone="success"] { color: #2e7d32; }
QLabel#chip_similarity_text { color: #6a1b9a; }
QLabel#rtdb_search_hint { color: #5f6368; font-style: italic; }
QLabel#filter_label { color: #5f6368; font-size: 12px; }
QLineEdit#search_text { border: 1px solid #c4c7c5; border-radius: 18px; padding: 7px 12px; background: #f8f9fa; }
QLineEdit#search_text:focus { border-color: #1565c0; }
QPushButton#perform_search { background: #1565c0; border: none; border-radius: 20px; }
QPushButton#perform_search:hover { background: #0d47a1; }
QPushButton#filters_toggle { color: #1565c0; border: none; padding: 4px; }
/* Comments, the community card, pictures and their viewers, small dialogs. */
QPlainTextEdit#comment_field { background: #eef1f4; border: 1px solid #eef1f4; border-radius: 12px; padding: 4px 8px; }
QPlainTextEdit#comment_field:focus { border: 1px solid #1a73e8; }
QPushButton#send_comment { background-color: #1a73e8; border: none; border-radius: 22px; padding: 0; min-height: 0; }
QProgressBar#send_progress { background: rgba(255,255,255,80); border: none; border-radius: 2px; max-height: 4px; }
QProgressBar#send_progress::chunk { background: white; }
QMenu#comment_menu_popup::item:last { color: #d32f2f; }
QWidget#community_content, QWidget#community_content * { background: transparent; }
QPushButton#join_line_community_btn { background-color: #06c755; color: white; border: 1px solid #06c755; }
QPushButton#join_line_community_btn:hover { background-color: #05b04b; }
QPushButton#line_community_rules_btn { border: none; background: transparent; color: #059941; padding: 2px 4px; }
ImageZoomView QPushButton#close_image_viewer { background-color: rgba(0, 0, 0, 160); border: none; border-radius: 20px; padding: 0; min-height: 0; }
ImageZoomView QPushButton#close_image_viewer:hover { background-color: rgba(60, 60, 60, 200); }
ImageZoomView QWidget#tap_to_zoom_image { background-color: rgba(0, 0, 0, 170); border-radius: 14px; }
QPushButton#zoom_badge { background-color: rgba(0, 0, 0, 150); border: none; border-radius: 6px; padding: 0; min-height: 0; }
QWidget#image_load_failed[theme="dark"] { background-color: rgba(255, 255, 255, 20); }
QWidget#image_load_failed[theme="light"] { background-color: rgba(0, 0, 0, 12); }
QFrame#sync_supabase_b_notice { background: #e3f2fd; border: 1px solid #90caf9; border-radius: 8px; }
QLabel#sync_task_error { color: #c62828; font-style: italic; font-size: 11px; }
QLabel#sync_task_error[tone="warning"] { color: #ef6c00; }
QLabel#result_analysis_device { color: #0d47a1; background: #eeeeee; border-radius: 4px; padding: 2px 6px; }
ExamExportMenu { background: transparent; border: none; padding: 6px; }
ExamExportMenu:hover { background: rgba(255,255,255,40); border-radius: 6px; }
ExamExportMenu::menu-indicator { image: none; width: 0; }
QLabel#force_update_message { background: #fff3e0; color: #e65100; border: 1px solid #ffb74d; border-radius: 6px; padding: 8px; }
QPushButton#sign_out_action { border: none; background: transparent; padding: 6px; }
QPushButton#sign_out_action:hover { background: #f0f3f6; }
QPushButton#save_defaults { background-color: #1a73e8; color: white; border: none; border-radius: 22px; padding: 12px 22px; font-weight: bold; }
QPushButton#save_defaults:hover { background-color: #1765cc; }
QLabel[role="question_badge"] { color: #656d76; background-color: #1a656d76; border: 1px solid #80656d76; border-radius: 6px; padding: 2px 8px; font-weight: bold; }
QLabel[role="question_badge"][accent="SINGLE_CHOICE"] { color: #1a73e8; background-color: #1a1a73e8; border-color: #801a73e8; }
QLabel[role="question_badge"][accent="MULTIPLE_CHOICE"], QLabel[role="question_badge"][accent="approved"] { color: #2e7d32; background-color: #1a2e7d32; border-color: #802e7d32; }
QLabel[role="question_badge"][accent="DRAG_AND_DROP"] { color: #ef6c00; background-color: #1aef6c00; border-color: #80ef6c00; }
QLabel[role="question_badge"][accent="SIMULATION"] { color: #7b1fa2; background-color: #1a7b1fa2; border-color: #807b1fa2; }
QLabel[role="question_badge"][accent="unapproved"] { color: #d32f2f; background-color: #1ad32f2f; border-color: #80d32f2f; }
QToolTip { color: #ffffff; background-color: #323232; border: none; padding: 4px 8px; }
)";
} // namespace

// Builds the sheet's text anew from the constant on each call and changes nothing on screen by
// itself. Where two rules set the same property, the more specific selector wins and, at a tie,
// the later one. QPushButton:default:hover counts one type and two states, as much as
// QPushButton[role="filled"]:hover with one type, one attribute and one state, so the role's
// #1a73e8 beats the plain #1765cc only because it stands further down. Moving a role's block above
// the plain button rules would bring their colours back.
QString appStyleSheet()
{
    // The raw literal ends at the first closing parenthesis followed directly by a double quote,
    // so that pair must not occur inside the sheet, not even in its comments. Heights in it follow
    // the box model, where min-height counts the content alone. A language_chip button gets 20 px
    // from the plain button rule, 5 + 5 px of padding and 1 + 1 px of border, so 32 px at least,
    // just enough for its 16 px radius. Qt drops the rounding where two corner radii together
    // exceed the side, so less padding there would give square corners.
    return QString::fromUtf8(kStyleSheet);
}

// Needs a constructed QApplication and the GUI thread, and is best called before the first window
// so that nothing is drawn in the old look. The order of the steps matters: switching the style
// can put default colours back, so a palette set before it could be lost. Calling it again builds
// a new style object and polishes the existing widgets anew. Colours are written out both here and
// in the sheet, so a shade changed in one must be changed in the other: #1a73e8 is Highlight and
// Link below, and the default button in the sheet.
void applyAppStyle(QApplication &app)
{
    // The factory gives null for a name it does not know. The check then leaves the current style
    // in place, and the palette and sheet still go on top of it. Ownership passes to the
    // application with setStyle, which deletes the style when it is replaced or the application
    // ends, so the pointer must not be deleted or kept here. Fusion draws from the palette on
    // every platform, while some native styles take their colours from the system theme and would
    // show little of the roles set below.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Asks the application for its style, as the fusion pointer is out of scope here and may have
    // been null, so the colours suit whichever style is now active. Starting from a full palette
    // keeps the roles not set below, such as Light, Mid, Dark and Shadow, which styles use for
    // edges and shading. setColor without a group writes the active, inactive and disabled groups
    // alike, so these roles no longer turn grey by themselves when a widget is disabled; the
    // sheet's :disabled rules do that for the controls that have one.
    QPalette palette = QApplication::style()->standardPalette();
    // The background of windows. The sheet paints QMainWindow and QDialog with the same #f6f7f9,
    // but a bare QWidget shown as a window matches neither rule and falls back on this role, so
    // the two values must stay equal or such windows would stand apart from the rest. Child
    // widgets by default let this ground show through, which is why the white bars and panels have
    // rules of their own. For a custom QWidget subclass such a rule paints nothing unless the
    // widget draws its styled background or has WA_StyledBackground set.
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf7, 0xf9));
    // Labels draw their text in this role unless a rule names a colour for them. A sheet colour
    // beats the palette: a label with role caption shows #6b7280 and one with tone danger #d32f2f,
    // whatever palette a screen sets on it. One with role title gets only its size and weight from
    // the sheet, so it can still be coloured through its palette. The value equals
    // AppColors::text, so text drawn in code matches the labels beside it as long as both are
    // changed together.
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    // The ground behind typed text and behind item views. The sheet paints line edits, text edits,
    // spin boxes and combo boxes white itself, but it has no general rule for lists, tables or
    // trees, so this role is what sets those off in white against the grey window. A rule that
    // gives one field a dark ground, such as the one for labCommandField with #0d1117, has to name
    // a light text colour as well, since the Text role stays dark for the whole application.
    palette.setColor(QPalette::Base, Qt::white);
    // Seen in item views that have alternating row colours switched on, where every other row
    // takes it and the rows between take Base. It has to stay light enough for the dark Text role
    // to read well, because both kinds of row share one text colour. The same #f0f3f6 is the hover
    // ground of plain buttons in the sheet.
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf3, 0xf6));
    // The colour of typed text and of the items in views. The sheet's shared rule for QLineEdit,
    // QPlainTextEdit, QTextEdit, QSpinBox and QComboBox sets ground, border and selection but no
    // text colour, so what the user types in those fields is drawn from here. This role is
    // separate from WindowText although both hold #1f2328: changing just one of them would make a
    // field's text differ from the label next to it.
    palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    // The face of buttons that the style draws itself. A QPushButton meets the sheet's general
    // rule and gets #ffffff from there, but a QToolButton has rules only for the icon role and for
    // certain object names, so a plain tool button takes its face from this role. Fusion derives
    // its shading from this colour, so such a face can differ slightly from pure white on screen.
    palette.setColor(QPalette::Button, Qt::white);
    // Goes with Button: if one of the two changes, the other has to keep enough contrast with it.
    // Tool buttons take their caption from here, since none of the rules written for QToolButton
    // names a text colour; podcast_speed, for instance, sets ground, border and padding but leaves
    // the text to the palette. Push buttons get the same #1f2328 from their general rule, and
    // those with a coloured ground name a lighter one.
    palette.setColor(QPalette::ButtonText, QColor(0x1f, 0x23, 0x28));
    // The ground of selected text and selected rows. The fields in the sheet's shared rule get the
    // same #1a73e8 through selection-background-color, so this role serves what that rule does not
    // reach, such as item views, menu entries and text selected in a label. If the two values
    // differed, a selection in a list and one in a field beside it would no longer match. As the
    // inactive group is written too, a selected row keeps the full blue when its window loses the
    // focus.
    palette.setColor(QPalette::Highlight, QColor(0x1a, 0x73, 0xe8));
    // The sheet gives fields a selection ground but nowhere a selection-color, so fields as well
    // as views take the colour of selected text from this role. It must contrast with both
    // Highlight and the sheet's selection-background-color: if those became a light shade, white
    // would have to give way to a dark value here, because selected text does not fall back on the
    // Text role by itself.
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Used for anchors in rich text, such as a link inside a label or a text browser. No rule in
    // the sheet colours such anchors, so the palette decides. A push button with role link is not
    // an anchor: the sheet gives it #1a73e8 and an underline of its own, and other colours for the
    // light tone and the dark dialog, so changing this role alone would leave those buttons as
    // they are.
    palette.setColor(QPalette::Link, QColor(0x1a, 0x73, 0xe8));
    // The hint shown in an empty field. Its grey lies between the dark Text and the white Base, so
    // that a hint is not taken for something already typed, and it is the same #8c959f the sheet
    // gives to the text of disabled plain buttons. The shared field rule names no text colour, so
    // this role reaches those fields. Where a rule does name one, as for labCommandField, Qt may
    // derive the hint's colour from that instead.
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x95, 0x9f));
    // Until here the roles were changed only in a local copy; this call puts them to use for
    // widgets that exist and for those made later, except where a widget sets a role in a palette
    // of its own. It replaces the application's palette as a whole, so colours set there earlier
    // by other code do not survive. Coming before the sheet, it lets the widgets be polished
    // against the final colours, which matters for the many rules that set a ground or a border
    // and leave the text to the palette.
    QApplication::setPalette(palette);
    // Lies on top of the other two layers: where a rule and the palette both name a colour, the
    // rule wins. A widget's own style sheet wins over this one in turn, however specific the
    // selectors here are. Widgets that already exist are polished again, which takes longer the
    // more there are. In eight-digit colours alpha comes first: #1a656d76 is #656d76 at 26 of 255,
    // about a tenth, and #80656d76 is the same grey at 128, about half. A syntax error can cost
    // more than its own rule, as Qt stops parsing there and merely logs a warning.
    app.setStyleSheet(appStyleSheet());
}
