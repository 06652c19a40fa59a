#pragma once
/* The parameter flag that marks an enumeration (CLAP 1.2), absent from the
   installed CLAP 1.1 headers; declared here from the published standard.
   Hosts that know it offer the values as a menu of their names. */
#include <clap/ext/params.h>

enum { CLAP_PARAM_IS_ENUM = 1 << 16 };
