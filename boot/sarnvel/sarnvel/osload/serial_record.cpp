/*
 * Defines the redirection settings, zeroed and off before any code runs.
 */
#include "osload/serial_record.h"

constinit SerialRedirectionRecord SerialRedirection = {};
constinit bool SerialRedirectionActive = false;
