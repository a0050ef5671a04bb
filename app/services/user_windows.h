#pragma once

class QWidget;

// Windows that show one signed-in user's things (their keys, their watermarked video,
// a narration for them) and so must not outlive that user's session. The access gate
// closes them when the session ends or changes: a sign-out, another account, or a
// session that may no longer enter (displaced, expired, clock set back).
namespace UserWindows {

// Marks a window (a dialog or a top-level page) as the signed-in user's.
void mark(QWidget *window);
bool isMarked(const QWidget *window);
// Whether a marked dialog has finished (it may not be deleted yet).
bool wasClosed(const QWidget *window);
// Closes every marked window not closed yet, a hidden one included; a dialog is
// rejected, so what awaits it hears that it ended. A dialog that steps aside for a page
// checks wasClosed() before it shows itself again.
void closeAll();

} // namespace UserWindows
