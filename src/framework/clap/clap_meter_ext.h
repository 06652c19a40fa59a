#pragma once
/* FUSKO's private meter extension: the gain reduction and lamp current the
   plug-in last published for its editor, for hosts and tools that know it
   (CLAP has no meter interface of its own). */
#include <clap/plugin.h>

static const char FUSKO_EXT_METERS[] = "example.zelk.fusko.meters/1";

typedef struct fusko_plugin_meters {
  /* [thread-safe] The values published at the end of the latest process
     call: gain reduction in dB (0 or below) and the lamp's LED current in mA.
     False, with the outputs untouched, when the plug-in publishes none. */
  bool(CLAP_ABI *get)(const clap_plugin_t *plugin, float *gain_reduction_db, float *lamp_current_ma);
} fusko_plugin_meters_t;
