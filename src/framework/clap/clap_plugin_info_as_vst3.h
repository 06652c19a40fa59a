#pragma once
/* What a CLAP-to-VST3 bridge cannot derive from the CLAP descriptor: the
   factory "clap.plugin-factory-info-as-vst3/0", declared here from its
   published layout. Fixed values (above all the class id) keep projects
   saved with earlier releases loading. */
#include <clap/plugin.h>

static const char CLAP_PLUGIN_FACTORY_INFO_VST3[] = "clap.plugin-factory-info-as-vst3/0";

typedef uint8_t clap_vst3_component_id_t[16];

typedef struct clap_plugin_info_as_vst3 {
  const char *vendor;                          /* null: the descriptor's vendor */
  const clap_vst3_component_id_t *componentId; /* null: the bridge derives one */
  const char *features;                        /* VST3 sub-categories, "Fx|Dynamics"; null: derived */
} clap_plugin_info_as_vst3_t;

typedef struct clap_plugin_factory_as_vst3 {
  /* The factory information; any may be null. */
  const char *vendor;
  const char *vendor_url;
  const char *email_contact;

  /* For the plug-in at this index of the CLAP plug-in factory; null when none. */
  const clap_plugin_info_as_vst3_t *(CLAP_ABI *get_vst3_info)(const struct clap_plugin_factory_as_vst3 *factory,
                                                             uint32_t index);
} clap_plugin_factory_as_vst3_t;
