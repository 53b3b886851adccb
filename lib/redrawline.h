// redrawline.h - a line that the next output overwrites.
#pragma once

// Writes text up to its NUL byte and a carriage return (no line end) to standard output.
void redrawline_(const char* text);
