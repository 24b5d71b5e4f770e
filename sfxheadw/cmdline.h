// The two command-line passes of start-up.
#pragma once
#include "common/CBxString.h"
#include "sfxheadw/bxstate.h"

// Before everything: -silent, -keep, -log= and -password= into the state; all but -silent are
// taken out of the line. The message for a malformed value, or a null string.
CBxString take_unattended_options(CBxString* line);
// First pass: -info and -args=. False when the program is to end (a message was shown).
bool scan_command_line(const CBxString& line, bool ansi_build);
// Second pass: AUTO, NOAUTO, WAIT and the standard mode's AUTO folder.
void parse_mode_options(const CBxString& line, BxMode mode, bool ansi_build);
