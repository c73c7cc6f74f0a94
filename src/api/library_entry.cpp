// The shared library's own translation unit; the exported functions live in
// the api layer, linked in whole.
