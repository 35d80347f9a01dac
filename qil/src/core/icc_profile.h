/* What an image's ICC profile says about its channels. The profile of a
 * streamline belongs to the image's colours: the attributes hold it by
 * value (QIL_IccProfile, copies share the bytes), a stage that changes the
 * colour model hands on the profile it converted into or none, and a writer
 * never stores a profile whose colour space disagrees with the channels. */
#ifndef QIL_CORE_ICC_PROFILE_H
#define QIL_CORE_ICC_PROFILE_H

#include <stdint.h>

#include "core/qil_job.h"

/* Colour channels of the data colour space a profile's header names (1 for
 * gray, 3 for RGB and the other three-component spaces, 4 for CMYK, 2 to 15
 * for the n-colour spaces); 0 when the bytes are too short to be a
 * profile or name no space this knows. */
uint32_t qil_iccColourChannels(const uint8_t *profile, uint32_t length);

/* Colour channels of an image: alpha samples are not colours. */
uint32_t qil_colourChannels(const ImageAttributes &a);

/* Whether the attributes hold a profile that describes `channels`
 * channels; false when they hold none. */
bool qil_profileDescribes(const ImageAttributes &a, uint32_t channels);

/* Clears the attributes' profile (other holders keep theirs). */
void qil_dropProfile(ImageAttributes &a);

/* Clears a profile that no longer describes the attributes' colour
 * channels, as after a stage that changed their number. */
void qil_dropUnfitProfile(ImageAttributes &a);

#endif
