/* Export marker of the codec calls of the filter modules (libryxlzw,
 * libryxasc): visible from the module that builds them. */
#ifndef RYX_CODEC_API_H
#define RYX_CODEC_API_H

#if defined(RYX_BUILDING_MODULE)
#define RYX_CODEC_API __attribute__((visibility("default")))
#else
#define RYX_CODEC_API
#endif

#endif
