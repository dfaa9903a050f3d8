/* The shard ABI under the name shards include: generated and hand-written shard sources say
 * #include "overlay/overlay_abi.h". The text lives with the CPU context it defines, in core. */
#ifndef VX_OVERLAY_ABI_FORWARD_H
#define VX_OVERLAY_ABI_FORWARD_H
#include "core/overlay_abi.h"
#endif
