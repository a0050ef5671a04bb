#pragma once

// What a screen reader asks of the app's widgets, answered with every value it passes
// checked first: text offsets and ranges, child, row and column indexes, points and
// values. Qt 6.4's own interfaces pass them on unchecked, and several loop for good or
// crash: the word or sentence at the end of a line edit's or spin box's text never
// returns (the window thread is lost), a list whose model has no columns divides by
// zero when asked for a child, a menu reads its action list at a negative index, a text
// inserted past the end of a line edit grows it to that size.
//
// Each such widget keeps Qt's own interface for everything else (names, roles, states,
// actions, events); it is wrapped by one that checks the values and answers the cases
// Qt loops on, as Qt's own answers would end there.
//
// Installed once, after the application is made and after the scroll areas' interface;
// widgets whose interfaces are made from then on get it.
void installAccessibleGuards();
// Undoes installAccessibleGuards() for interfaces made from then on.
void removeAccessibleGuards();

class QDBusConnection;

// The path under which Qt's AT-SPI adaptor answers on the accessibility bus.
extern const char *const accessibleBusPath;

// Puts a check in front of the adaptor registered at accessibleBusPath on this
// connection (Qt's own, on the accessibility bus), so that every call gets a true answer
// at once. A character range is brought within the text before the adaptor walks it
// offset by offset (from a negative start or to the integer limit, a walk of 2^31 steps
// on the window thread). What the adaptor leaves unanswered (the bounded ranges, the
// application's id), answers with an error for the object's path (an action index out
// of the list, a cell the table does not have, calls it lacks) or answers by reading
// what is not there (a missing cell, arguments short of the call's, a cell asked as a
// table, a text sized past its end) is answered here as AT-SPI's own bridge answers.
// False when nothing is registered there. installAccessibleGuards() does this whenever
// accessibility turns on.
bool guardAccessibleBus(const QDBusConnection &bus);
