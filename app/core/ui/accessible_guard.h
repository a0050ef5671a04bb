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
