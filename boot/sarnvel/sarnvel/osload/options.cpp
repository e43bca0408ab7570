/*
 * Splits a boot entry's option text into tokens, looks tokens up by name and adds or deletes
 * options in place. OptNext is the one place that cuts the text and OptTokenMatches the one that
 * decides a match; searching and removal are loops over the two. OptReplace runs its removals
 * through OptRemove before it adds through OptAppend. The editing functions first pass the buffer
 * through TerminatedLength, after which the text has its NUL within size bytes.
 */
#include "osload/options.h"

#include "crt.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '/'; }

// The text's length within the buffer; a text without a NUL in its size bytes is cut to
// size - 1 here, so that every later step can rely on the terminator. size must not be 0.
size_t TerminatedLength(char* options, size_t size) {
  size_t length = strnlen(options, size);
  if (length == size) {
    length = size - 1;
    options[length] = '\0';
  }
  return length;
}

}  // namespace

const char* OptNext(const char** cursor, size_t* length) {
  *length = 0;
  if (!cursor || !*cursor) return nullptr;
  const char* p = *cursor;
  // A "/" only introduces a token, so runs such as "/ /" or "//" hold none.
  while (IsSeparator(*p)) p++;
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  const char* start = p;
  while (*p && !IsSeparator(*p)) p++;
  *length = size_t(p - start);
  *cursor = p;
  return start;
}

bool OptTokenMatches(const char* token, size_t tokenLength, const char* name, size_t nameLength) {
  if (nameLength == 0 || tokenLength < nameLength) return false;
  // Only nameLength characters are compared, because a token has no NUL of its own: it runs on
  // into the rest of the options.
  if (StrCompareNI(token, name, nameLength) != 0) return false;
  if (tokenLength == nameLength) return true;
  const char last = name[nameLength - 1];
  return last == '=' || last == ':';
}

const char* OptFindLen(const char* options, const char* name, size_t* tokenLength) {
  if (tokenLength) *tokenLength = 0;
  if (!options || !name) return nullptr;
  const size_t nameLength = strlen(name);
  const char* cursor = options;
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) {
    if (OptTokenMatches(token, length, name, nameLength)) {
      if (tokenLength) *tokenLength = length;
      return token;
    }
  }
  return nullptr;
}

const char* OptFind(const char* options, const char* name) {
  return OptFindLen(options, name, nullptr);
}

bool OptAppend(char* options, size_t size, bool atEnd, const char* text) {
  if (!options || size == 0) return false;
  const size_t length = TerminatedLength(options, size);
  if (!text || !*text) return true;
  const size_t textLength = strlen(text);
  const size_t room = size - 1;

  if (atEnd) {
    const bool blank = length > 0 && !IsBlank(options[length - 1]) && !IsBlank(text[0]);
    size_t used = length;
    // With size 8, adding "/DEBUG" to "/SOS" leaves room 7: the blank makes used 5, 2 characters
    // still fit, and the buffer ends as "/SOS /D" with a false result.
    if (blank) {
      if (used >= room) return false;
      options[used++] = ' ';
    }
    size_t take = textLength < room - used ? textLength : room - used;
    memcpy(options + used, text, take);
    options[used + take] = '\0';
    return take == textLength;
  }

  const bool blank = length > 0 && !IsBlank(text[textLength - 1]) && !IsBlank(options[0]);
  const size_t head = textLength < room ? textLength : room;
  const size_t gap = blank && head < room ? 1 : 0;
  const size_t tail = length < room - head - gap ? length : room - head - gap;
  // The old text has to move before the new one is copied over its start. With size 8, "/FAST"
  // before "/SOS" gives head 5, gap 1 and tail 1, so "/FAST /" remains and the result is false.
  memmove(options + head + gap, options, tail);
  memcpy(options, text, head);
  if (gap) options[head] = ' ';
  options[head + gap + tail] = '\0';
  return head == textLength && gap == (blank ? 1u : 0u) && tail == length;
}

void OptRemove(char* options, size_t size, const char* name, size_t nameLength) {
  if (!options || size == 0) return;
  size_t length = TerminatedLength(options, size);
  if (!name || nameLength == 0) return;
  const char* cursor = options;
  size_t tokenLength = 0;
  while (const char* token = OptNext(&cursor, &tokenLength)) {
    if (!OptTokenMatches(token, tokenLength, name, nameLength)) continue;
    size_t start = size_t(token - options);
    const size_t end = start + tokenLength;
    while (start > 0 && IsSeparator(options[start - 1])) start--;
    // Text on both sides stays apart: in "A /X/B" the run " /X" goes and "A /B" remains.
    const bool blank = start > 0 && options[end] != '\0' && !IsBlank(options[end]);
    size_t to = start;
    if (blank) options[to++] = ' ';
    memmove(options + to, options + end, length - end + 1);
    length -= end - to;
    // The text behind the token has moved down, so the scan resumes at its new place; the old
    // cursor would skip part of it.
    cursor = options + to;
  }
}

bool OptReplace(char* options, size_t size, bool atEnd, const char* const* addList,
                const char* const* removeList) {
  if (!options || size == 0) return false;
  TerminatedLength(options, size);
  // Removing first frees room for the additions and keeps an option that is in both lists from
  // being deleted again.
  for (const char* const* list = removeList; list && *list; list++) {
    const char* cursor = *list;
    size_t length = 0;
    while (const char* name = OptNext(&cursor, &length)) OptRemove(options, size, name, length);
  }
  bool whole = true;
  // OptAppend stands before whole, so later strings are still tried after a cut. With atEnd false
  // each string goes in front of the earlier ones: adding A, then B, gives "B A".
  for (const char* const* list = addList; list && *list; list++)
    whole = OptAppend(options, size, atEnd, *list) && whole;
  return whole;
}
