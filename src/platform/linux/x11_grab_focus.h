#pragma once
// Focus changes that a keyboard grab causes, hidden from the toolkit.

namespace larkscrib::platform::linux_impl {

// While a key of a grabbed shortcut is down (another client's, or a menu's), the X server tells
// the window that has the focus that it lost it, and gives it back on the release. The toolkit
// takes both for real focus changes, so a page that ends what it does when its window loses the
// focus (a shortcut field's capture) would end it at every press of a grabbed shortcut. From now
// on those two events are dropped; a focus change made while a grab holds the keyboard (another
// window chosen with the grab's keys) reaches the toolkit as a plain one, since no focus event
// follows it when the grab ends. Call once, after the toolkit has opened the display.
void hide_focus_changes_of_grabs();

}  // namespace larkscrib::platform::linux_impl
