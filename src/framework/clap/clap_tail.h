#pragma once
/* The CLAP tail extension (CLAP 1.0), absent from the installed headers;
   declared here from the published standard. */
#include <clap/host.h>
#include <clap/plugin.h>

static const char CLAP_EXT_TAIL[] = "clap.tail";

typedef struct clap_plugin_tail {
  /* Tail length in samples; INT32_MAX or more means an infinite tail.
     [main-thread, audio-thread] */
  uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin);
} clap_plugin_tail_t;

typedef struct clap_host_tail {
  /* The tail length changed. [audio-thread] */
  void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_tail_t;
