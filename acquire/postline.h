// postline.h - one line of text posted through the acquisition program's message routine.
#pragma once

#include <string_view>

// Puts text in the message of LLL (cut at 112 characters, blank to the end) and posts it with
// mess_log and LLL's units: terminal, messhm, and the log while logging is on.  Cannot fail.
void post_line(std::string_view text);
