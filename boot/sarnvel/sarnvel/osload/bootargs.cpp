/*
 * Looks up a named setting in a load operation's argument vector; the first match wins.
 */
#include "osload/bootargs.h"

#include "crt.h"

const char* FindBootArgument(int argc, char** argv, const char* name) {
  if (!argv || !name) return nullptr;
  const size_t length = strlen(name);
  for (int i = 0; i < argc; i++) {
    // The '=' test keeps a longer name with the same beginning from matching.
    const char* argument = argv[i];
    if (argument && StrCompareNI(argument, name, length) == 0 && argument[length] == '=')
      return argument + length + 1;
  }
  return nullptr;
}
