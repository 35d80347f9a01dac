/** \file
 * TINTA: ICC colour management for libuvoqil and the PDF library, built on
 * Little CMS 2.
 *
 * Handles are opaque pointers; NULL means failure. Profiles ("instances")
 * and conversions are independent objects: a conversion keeps working after
 * the instances it was built from are released, and TINTA_exit never
 * invalidates an instance or a conversion that is still held.
 *
 * Pixels are interleaved; 8-bit conversions take one byte a sample, 16-bit
 * conversions one machine-order word a sample. CMYK samples count ink
 * (0 = no ink), gray and RGB samples count light (0 = black). */
#ifndef TINTA_H
#define TINTA_H
/** \addtogroup colour
 * @{ */

#include <stdint.h>

#ifdef __cplusplus
#define TINTA_EXTERN_C extern "C"
#else
#define TINTA_EXTERN_C
#endif
#if defined(TINTA_BUILDING)
#define TINTA_API TINTA_EXTERN_C __attribute__((visibility("default")))
#else
#define TINTA_API TINTA_EXTERN_C
#endif

/** A colour profile opened by the library. */
typedef struct TINTA_Instance_ *TINTA_Instance;
/** A conversion between two profiles. */
typedef struct TINTA_Conversion_ *TINTA_Conversion;

/** Identifiers of the built-in profiles. */
#define TINTA_PREDEFINED_SRGB 1104

/** Rendering intents. */
#define TINTA_INTENT_PERCEPTUAL 0            /**< perceptual */
#define TINTA_INTENT_RELATIVE_COLORIMETRIC 1 /**< relative colorimetric */
#define TINTA_INTENT_SATURATION 2            /**< saturation */
#define TINTA_INTENT_ABSOLUTE_COLORIMETRIC 3 /**< absolute colorimetric */

/** Option bits of the 16-bit conversion call. */
#define TINTA_OPTION_BLACK_POINT_COMPENSATION 0x1u

/** Largest profile accepted from a file or from memory. */
#define TINTA_MAX_PROFILE_BYTES (64u * 1024u * 1024u)

/* ---- Instances -------------------------------------------------------- */

/** A profile read from a file.
 * \param path path of the profile file
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_getInstance(const char *path);

/** A profile in memory whose length the caller does not know: the profile's
 * own size field (first four bytes, big-endian) is checked against the ICC
 * header size and TINTA_MAX_PROFILE_BYTES, and the header signature "acsp"
 * must be present, before that many bytes are read. The bytes are copied.
 * \param profile the profile's bytes
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_getInstanceFromBuffer(const void *profile);

/** A profile in memory of at most length bytes: the profile's size field
 * must lie between the header size and length. The bytes are copied.
 * \param profile the profile's bytes
 * \param length bytes at profile
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_getInstanceFromBuffer2(const void *profile, uint32_t length);

/** A built-in profile; TINTA_PREDEFINED_SRGB is the only identifier.
 * \param identifier TINTA_PREDEFINED_SRGB
 * \return the new instance, or NULL for an unknown identifier or on failure */
TINTA_API TINTA_Instance TINTA_getInstanceFromPredefined(int32_t identifier);

/** A CIE L*a*b* profile (ICC version 4) whose media white is whitePoint
 * (CIE XYZ; NULL gives D50). blackPoint (CIE XYZ) and range (a min, a max,
 * b min, b max), as a PDF Lab colour space states them, may be NULL; when
 * given they must be finite and the range must not be empty. They describe
 * the encoding of the values and do not change the profile.
 * \param whitePoint media white, CIE XYZ, or NULL for D50
 * \param blackPoint black point, CIE XYZ, or NULL
 * \param range a min, a max, b min, b max, or NULL
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_getInstanceOfLab(const float *whitePoint, const float *blackPoint,
                                                const float *range);

/** A gray profile.
 *   deviceClass  four-character ICC class ("prtr", "mntr", "scnr", ...)
 *   curveEntries, curve   the tone curve as a table of 16-bit values
 *                from gray 0 to gray full scale (at least 2 entries), or
 *                0 and NULL for the curve that flags[1] selects
 *   whitePoint   media white, CIE XYZ (three floats)
 *   flags        two bytes: flags[0] nonzero makes gray 0 the white end
 *                (a subtractive gray); flags[1] nonzero chooses the sRGB
 *                tone curve as the default curve, zero a linear one
 *   version4     nonzero for an ICC version 4 profile, zero for version 2.
 * libuvoqil calls ("prtr", 0, NULL, {0.9642, 1.0, 0.8249}, {0, 1}, 1).
 * \param deviceClass four-character ICC class
 * \param curveEntries entries of curve, or 0
 * \param curve the tone curve, or NULL
 * \param whitePoint media white, CIE XYZ
 * \param flags two flag bytes
 * \param version4 nonzero for ICC version 4
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_createMonochromeProfile(const char *deviceClass, uint32_t curveEntries,
                                                       const uint16_t *curve, const float *whitePoint,
                                                       const uint8_t *flags, uint32_t version4);

/** An input profile of a calibrated colour space as PDF describes one:
 * channels 1 (CalGray: gamma[0], no matrix) or 3 (CalRGB: a gamma per
 * channel and the matrix whose columns are the CIE XYZ of full red, green
 * and blue, PDF order XA YA ZA XB YB ZB XC YC ZC; NULL is the identity).
 * The white point is the space's diffuse white (Y must be 1 in PDF, any
 * positive Y is accepted); the black point is accepted and not applied.
 * Gammas must be above 0; 0 stands for 1. version4 as for the gray profile.
 * \param channels 1 (CalGray) or 3 (CalRGB)
 * \param whiteX X of the diffuse white
 * \param whiteY Y of the diffuse white
 * \param whiteZ Z of the diffuse white
 * \param blackX X of the black point (not applied)
 * \param blackY Y of the black point (not applied)
 * \param blackZ Z of the black point (not applied)
 * \param gammaA gamma of the first channel
 * \param gammaB gamma of the second channel
 * \param gammaC gamma of the third channel
 * \param matrix nine floats in PDF order, or NULL for the identity
 * \param version4 nonzero for ICC version 4
 * \return the new instance, or NULL on failure */
TINTA_API TINTA_Instance TINTA_createMatrixInputProfile(uint32_t channels, float whiteX, float whiteY,
                                                        float whiteZ, float blackX, float blackY,
                                                        float blackZ, float gammaA, float gammaB,
                                                        float gammaC, const float *matrix, uint32_t version4);

/* ---- Queries ----------------------------------------------------------- */

/** Channels of the instance's colour space; 0 for a NULL handle. For a
 * device link: the channels of its input side.
 * \param instance the instance
 * \return the number of channels, 0 for a NULL handle */
TINTA_API int32_t TINTA_getNumComponents(TINTA_Instance instance);

/** The ICC colour-space signature ('RGB ' = 0x52474220, 'CMYK', 'GRAY',
 * 'Lab ', ...); 0 for a NULL handle.
 * \param instance the instance
 * \return the colour-space signature, 0 for a NULL handle */
TINTA_API uint32_t TINTA_getColorSpaceType(TINTA_Instance instance);

/** Channels of an ICC colour-space signature; 0 for an unknown one.
 * \param colorSpace an ICC colour-space signature
 * \return the number of channels, 0 for an unknown signature */
TINTA_API int32_t TINTA_getNumComponentsForColorSpace(uint32_t colorSpace);

/** @{ */
/** Channels of a conversion's input and output pixels; 0 for NULL.
 * \param conversion the conversion
 * \return the number of channels, 0 for NULL */
TINTA_API int32_t TINTA_getNumSrcComponents(TINTA_Conversion conversion);
TINTA_API int32_t TINTA_getNumDstComponents(TINTA_Conversion conversion);
/** @} */

/* ---- Conversions ------------------------------------------------------- */

/** 8-bit conversion from source to destination with an intent 0..3.
 * \param source the source profile
 * \param destination the destination profile
 * \param intent rendering intent, 0 to 3
 * \return the new conversion, or NULL on failure */
TINTA_API TINTA_Conversion TINTA_getColorSpaceConversionInstance(TINTA_Instance source,
                                                                 TINTA_Instance destination, int32_t intent);

/** 8-bit conversion through a chain of count instances (count 1: one device
 * link), every step with the same intent. options: TINTA_OPTION_ bits.
 * \param instances count profiles, first to last
 * \param count number of profiles
 * \param intent rendering intent of every step
 * \param options TINTA_OPTION_ bits
 * \return the new conversion, or NULL on failure */
TINTA_API TINTA_Conversion TINTA_getColorSpaceConversionInstance3(const TINTA_Instance *instances,
                                                                  uint32_t count, int32_t intent,
                                                                  uint32_t options);

/** 16-bit conversion through a chain of count instances (count 1: a device
 * link) with one intent per instance. options points to a 64-bit word of
 * TINTA_OPTION_ bits; NULL or 0 for none.
 * \param instances count profiles, first to last
 * \param count number of profiles
 * \param intents one rendering intent per profile
 * \param options TINTA_OPTION_ bits, or NULL
 * \return the new conversion, or NULL on failure */
TINTA_API TINTA_Conversion TINTA_getColorSpaceConversion16Instance(const TINTA_Instance *instances,
                                                                   uint32_t count, const int32_t *intents,
                                                                   const uint64_t *options);

/* ---- Pixels ------------------------------------------------------------ */

/** @{ */
/** Convert pixels interleaved samples of the conversion's input layout from
 * in to out. in and out may be the same buffer, also when the pixel sizes
 * differ. 0 on success, negative on failure (NULL arguments, a conversion
 * of the other depth).
 * \param conversion the conversion
 * \param in the pixels to convert
 * \param out receives the converted pixels; may be in
 * \param pixels number of pixels
 * \return 0 on success, negative on failure */
TINTA_API int32_t TINTA_fromSourceToDestination(TINTA_Conversion conversion, const void *in, void *out,
                                                uint32_t pixels);
TINTA_API int32_t TINTA_fromSourceToDestination16(TINTA_Conversion conversion, const void *in, void *out,
                                                  uint32_t pixels);
/** @} */

/* ---- Matrix profiles and CIE XYZ ----------------------------------------- */

/** @{ */
/** For an RGB matrix/shaper profile: curves receives three tone curves of
 * entries floats each (channel 0 first), entry i the linear value 0..1 of
 * the device value i / (entries - 1); matrix receives the 3x3 matrix from
 * linear channel values to CIE XYZ (D50), row X, Y, Z, column channel
 * 0, 1, 2. reserved must be 0. 0 on success, negative on failure. The
 * first form has 256 entries a curve; the second takes 2..65536.
 * \param instance an RGB matrix/shaper profile
 * \param curves receives three curves of 256 floats
 * \param matrix receives nine floats
 * \param reserved 0
 * \return 0 on success, negative on failure */
TINTA_API int32_t TINTA_getConversionMatrixFromMatrixProfile(TINTA_Instance instance, float *curves,
                                                             float *matrix, uint32_t reserved);
/** As TINTA_getConversionMatrixFromMatrixProfile with curves of entries floats.
 * \param instance an RGB matrix/shaper profile
 * \param curves receives three curves of entries floats
 * \param entries entries a curve, 2 to 65536
 * \param matrix receives nine floats
 * \param reserved 0
 * \return 0 on success, negative on failure */
TINTA_API int32_t TINTA_getConversionMatrixFromMatrixProfile2(TINTA_Instance instance, float *curves,
                                                              uint32_t entries, float *matrix,
                                                              uint32_t reserved);
/** @} */

/** CIE XYZ (absolute colorimetric, so device white gives the media white)
 * of one device colour: in holds the profile's channels as floats 0..1,
 * xyz receives xyzCount (must be 3) floats. 0 on success, negative on
 * failure.
 * \param instance the profile
 * \param xyzCount 3
 * \param in the device colour, one float a channel
 * \param xyz receives the CIE XYZ
 * \return 0 on success, negative on failure */
TINTA_API int32_t TINTA_fromProfileToCIEXYZ(TINTA_Instance instance, uint32_t xyzCount, const float *in,
                                            float *xyz);

/* ---- PostScript -------------------------------------------------------- */

/** @{ */
/** PostScript resource of a profile as text in a new buffer (free it with
 * TINTA_releaseBuffer): kind 0 a colour-space array, 1 a colour-rendering
 * dictionary. colorSpace, when not 0, must be the instance's colour-space
 * signature. 0 on success, 1 on failure.
 * \param instance the profile
 * \param kind 0 colour-space array, 1 colour-rendering dictionary
 * \param colorSpace 0, or the instance's colour-space signature
 * \param buffer receives the new buffer
 * \param length receives the text's length
 * \return 0 on success, 1 on failure */
TINTA_API int32_t TINTA_writePostScriptColorSpaceToBuffer(TINTA_Instance instance, int32_t kind,
                                                          uint32_t colorSpace, char **buffer,
                                                          uint32_t *length);
/** The ICC bytes of a profile, in a new buffer freed with
 * TINTA_releaseBuffer, so that what a conversion produced can be tagged
 * with the profile it was converted into. 0 on success, 1 on failure.
 * \param instance the profile
 * \param buffer receives the new buffer
 * \param length receives its length in bytes
 * \return 0 on success, 1 on failure */
TINTA_API int32_t TINTA_saveInstanceToBuffer(TINTA_Instance instance, void **buffer, uint32_t *length);
/** Frees a buffer of TINTA_writePostScriptColorSpaceToBuffer or TINTA_saveInstanceToBuffer.
 * \param buffer the buffer */
TINTA_API void TINTA_releaseBuffer(void *buffer);
/** @} */

/* ---- Release ----------------------------------------------------------- */

/** @{ */
/** Each takes the address of a handle, releases the object and clears the
 * handle. An empty handle gives 0; a NULL address, or a conversion of the
 * other depth, gives -1 and leaves the handle as it was.
 * \param instance address of the handle
 * \return 0 on success, -1 on failure */
TINTA_API int32_t TINTA_releaseInstance(TINTA_Instance *instance);
/** Releases an 8-bit conversion and clears the handle; as TINTA_releaseInstance.
 * \param conversion address of the handle
 * \return 0 on success, -1 on failure */
TINTA_API int32_t TINTA_releaseColorSpaceConversionInstance(TINTA_Conversion *conversion);
/** Releases a 16-bit conversion and clears the handle; as TINTA_releaseInstance.
 * \param conversion address of the handle
 * \return 0 on success, -1 on failure */
TINTA_API int32_t TINTA_releaseColorSpaceConversion16Instance(TINTA_Conversion *conversion);
/** @} */

/** Ends the library's current use: drops the engine context that new objects
 * are made in (it is freed once no object made in it is held) and the
 * calling thread's scratch memory. Every later call works as before, and
 * instances and conversions still held stay valid. */
TINTA_API void TINTA_exit(void);

/** The last message of the colour engine on the calling thread ("" when
 * none), for diagnostics.
 * \return the message, which stays the library's */
TINTA_API const char *TINTA_getLastError(void);

/** @} */
#endif
