# Checks that the subsystems below soundlib/ include only what their layer may know: the model knows
# no other subsystem; samples and containers know nothing of the mixer, the engine or the readers; the
# mixer and the effect plug-ins know the channel state they mix and nothing else of the engine, and
# nothing of the readers; the engine knows nothing of the readers.
# Run as: cmake -DSOURCE_DIR=<repository> -P check_include_layers.cmake
set(forbidden_model "engine|mixer|effect_plugins|samples|containers|loaders")
set(forbidden_samples "engine|mixer|effect_plugins|loaders")
set(forbidden_containers "engine|mixer|effect_plugins|loaders")
set(forbidden_mixer "engine|loaders")
set(forbidden_effect_plugins "engine|loaders")
set(forbidden_engine "loaders")
# The one engine header the mixer side may read.
set(channel_state "soundlib/engine/ChannelState.hpp")

set(failures "")
foreach(layer model samples containers mixer effect_plugins engine)
  file(GLOB sources ${SOURCE_DIR}/soundlib/${layer}/*.cpp ${SOURCE_DIR}/soundlib/${layer}/*.hpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"soundlib/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
      if(target STREQUAL channel_state AND layer MATCHES "^(mixer|effect_plugins)$")
        continue()
      endif()
      if(target MATCHES "^soundlib/(${forbidden_${layer}})/")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        list(APPEND failures "${shown} includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes that point up a layer:\n  ${text}")
endif()
