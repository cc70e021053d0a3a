// Anchors the fakes library while it has no other translation unit.
