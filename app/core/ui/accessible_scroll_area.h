#pragma once

// What assistive technology reads of a scroll area: its viewport, the containers of the
// scroll bars now shown and the corner widget now shown, as Qt reads them, with each
// child looked up only within that list. Qt 6.4's own interface takes child(i) from the
// list unchecked, and its AT-SPI bridge passes a screen reader's index on as asked: a
// scroll bar that hides between the reader's count and its ask (a page whose content
// just got shorter) makes Qt read past the list's end and crash on what lies there.
//
// Installed once, after the application is made; scroll areas whose interfaces are made
// from then on get it. Views with interfaces of their own (text edits, item views, MDI
// areas) keep them.
void installAccessibleScrollAreas();
