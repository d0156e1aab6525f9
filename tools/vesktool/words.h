/* vesktool: splitting the compiler command and the flag texts into the
 * words of an argument vector. */
#ifndef VESKTOOL_WORDS_H
#define VESKTOOL_WORDS_H

#include "toolcommon.h"

/* Splits `text` into words by the quoting rules of the POSIX shell and
 * appends them to `words`: blanks (space, tab, newline) separate words,
 * a backslash takes the next character as it is, single quotes keep
 * everything up to the next one, double quotes everything up to the
 * next unescaped one (where a backslash escapes only $ ` " \ and a
 * newline).  Nothing is expanded, and no character is special beyond
 * these: no shell ever sees the words, and a "#" or ";" is an ordinary
 * character, as it is on the compiler's command line on Windows.  Blank
 * text gives no words.
 *
 * On failure `words` is left as it was and the message names `what`
 * (for example "CFLAGS") and the place of the fault, not the text,
 * which may be long. */
bool tool_split_words (const char *what, const char *text,
                       std::vector<std::string> &words, GError **error);

#endif /* VESKTOOL_WORDS_H */
