// Load option strings: reading and editing the options text of a boot entry.
//
// An option string is a sequence of tokens separated by blanks, tabs or "/": "/FASTDETECT
// /SOS RDPATH=pelora.iso" holds the tokens FASTDETECT, SOS and RDPATH=pelora.iso. A value
// therefore ends at the next blank, tab or "/".
//
// A token matches a wanted option name when it is at least as long as the name, its first
// name-length characters equal the name without regard to ASCII case, and either the lengths
// are equal or the name ends in "=" or ":". So "SAFEBOOT" matches only the token SAFEBOOT,
// while "SAFEBOOT:" matches SAFEBOOT:MINIMAL and "DEBUGPORT=" every DEBUGPORT=... token.
//
// Editing helpers work in place on a buffer of `size` bytes and never let the text grow past
// size - 1 characters (always NUL-terminated); a text that already fills the buffer without a
// NUL is cut to size - 1 first.
#pragma once

#include <stddef.h>

// The next token at *cursor: skips blanks, tabs and "/", returns the token's start and its
// length (the token ends before a blank, tab, "/" or the end) and moves the cursor past it.
// Null (and length 0) at the end of the text; separators never produce an empty token.
const char* OptNext(const char** cursor, size_t* length);

// Whether the token of that length matches the option name of nameLength characters.
bool OptTokenMatches(const char* token, size_t tokenLength, const char* name, size_t nameLength);

// The first token matching the name, or null.
const char* OptFind(const char* options, const char* name);
// As OptFind; *tokenLength (when not null) receives the whole token's length (0 when none).
const char* OptFindLen(const char* options, const char* name, size_t* tokenLength);

// Adds a text to the options.
// At the end: one blank goes first unless the options are empty, already end in a blank or
// tab, or the text starts with one.
// At the front: the text is inserted followed by one blank, unless the text ends in a blank or
// tab, or the options are empty or start with a blank or tab.
// The result is cut to size - 1 characters (at the front: the old text's end is cut). An empty
// text changes nothing. False when something was cut. The text must not lie in the buffer.
bool OptAppend(char* options, size_t size, bool atEnd, const char* text);

// Deletes every token matching the name (nameLength characters), together with the blanks,
// tabs and "/" directly before it. When text precedes and follows the deleted run, they stay
// apart by one blank (one is put in unless a blank or tab follows already).
void OptRemove(char* options, size_t size, const char* name, size_t nameLength);

// For every token of every string in removeList, deletes every matching token (OptRemove);
// then adds each string of addList with OptAppend. Both lists end with a null pointer; a null
// list is empty. False when an addition was cut.
bool OptReplace(char* options, size_t size, bool atEnd, const char* const* addList,
                const char* const* removeList);
