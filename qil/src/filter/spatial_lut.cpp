/* The spatial look-up table stage. The control map is stretched over the
 * image (filter/stretched_map.h); each sample then costs one vertical
 * blend of the control value and one table look-up. */
#include "filter/spatial_lut.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "core/held_image.h"
#include "core/stage_kit.h"
#include "uvoqil.h"

namespace {

// One entry for each value an 8-bit sample can take.
constexpr uint32_t kCurveEntries = 256;

/* Maps the samples of one row: channel j (j < mapped) of pixel c through
 * the curve chosen by its control value. */
void mapRow(QIL_spatialLut8BitParams *p, uint8_t *row, uint32_t cols, uint32_t C, uint32_t r) {
  const uint8_t *control = qil_blendStretchedRow(&p->control, r);
  // The channel count of the map is 1 or that of the image; spatialLut8BitGetAttribute refuses
  // other maps, so the channel offset into the control row below stays inside one map pixel.
  const uint32_t cc = p->control.channels, entries = p->entriesPerCurve;
  const uint64_t setBytes = static_cast<uint64_t>(p->curvesPerSet) * entries;
  // With a setCount of 0 every channel goes through the first set. Otherwise channels past the
  // last set keep their samples: setCount 1 on a 3-channel row changes channel 0 only, and
  // setCount 4 is cut to 3.
  const uint32_t mapped = p->setCount == 0 ? C : std::min(p->setCount, C);
  for (uint32_t j = 0; j < mapped; ++j) {
    const uint8_t *set = p->lut8 + (p->setCount == 0 ? 0 : j * setBytes);
    const uint8_t *ctl = control + (cc == 1 ? 0 : j);
    for (uint32_t c = 0; c < cols; ++c) {
      uint8_t &s = row[static_cast<size_t>(c) * C + j];
      // The sample is replaced in place. With 256 entries per curve, control value 130 and sample
      // 10 read entry 130 x 256 + 10 = 33290 of the set.
      s = set[static_cast<size_t>(ctl[static_cast<size_t>(c) * cc]) * entries + s];
    }
  }
}

}  // namespace

// Checks the arguments, fills a params record and appends the stage. The curves are copied, so the
// caller may free them afterwards. The control map is copied only when a window is given; without
// one the stage reads the caller's memory while rows stream, so it must stay valid until the job
// is done.
QIL_API int QIL_setSpatialLut8Bit(ProcessADT *process, const uint8_t *curves, uint32_t entriesPerCurve,
                                  uint32_t setCount, uint32_t curvesPerSet, const uint8_t *control,
                                  uint32_t controlRows, uint32_t controlCols, uint32_t controlChannels,
                                  uint32_t windowX, uint32_t windowY, uint32_t windowWidth,
                                  uint32_t windowHeight) {
  if (!QIL_CHECK(process != nullptr)) return -1;
  // A missing map is not an error: no stage is added and the caller gets the success value.
  if (control == nullptr) {
    QIL_LOG("QIL_setSpatialLut8BitTag: WARNING - no control data provided - do nothing\n");
    return 0;
  }
  if (controlChannels == 0) controlChannels = 1;
  if (controlRows == 0 || controlCols == 0 || controlChannels > 6) {
    QIL_LOG("setSpatialLut8Bit: ERROR - control map of %u x %u pixels of %u channels\n", controlRows,
            controlCols, controlChannels);
    return -1;
  }
  /* Control values and 8-bit samples index 256 curves of 256 entries. */
  if (curves != nullptr &&
      (entriesPerCurve < kCurveEntries || curvesPerSet < 256 || setCount > QIL_SPATIAL_LUT_MAX_SETS)) {
    QIL_LOG(
        "setSpatialLut8Bit: ERROR - %u sets of %u curves of %u entries; at most %u sets of at least 256 "
        "curves of at least 256 entries\n",
        setCount, curvesPerSet, entriesPerCurve, QIL_SPATIAL_LUT_MAX_SETS);
    return -1;
  }
  if (!qil_canAppendStage(process)) return -1;
  auto *p = qil_newStageParams<QIL_spatialLut8BitParams>("setSpatialLut8Bit");
  if (p == nullptr) return -1;
  if (curves == nullptr) {
    p->lut8 = qil_builtinSpatialCurves();
    p->entriesPerCurve = kCurveEntries;
    p->curvesPerSet = 256;
    p->setCount = 0;
  } else {
    // A setCount of 0 still stands for one stored set, hence the maximum with 1. Six sets of 256
    // curves of 256 entries take 393216 bytes.
    const uint64_t bytes =
        static_cast<uint64_t>(std::max<uint32_t>(setCount, 1)) * entriesPerCurve * curvesPerSet;
    // A size above the int32_t maximum skips the malloc and leaves ownedCurves as it was, so the
    // test below reports both cases alike. This relies on the new record starting out zeroed.
    if (bytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      p->ownedCurves = static_cast<uint8_t *>(malloc(static_cast<size_t>(bytes)));
    if (p->ownedCurves == nullptr) {
      QIL_LOG("setSpatialLut8Bit: can't malloc %d bytes forlut8\n", qil_logBytes(bytes));
      QIL_destroySpatialLut8BitParams(p);
      return -1;
    }
    memcpy(p->ownedCurves, curves, static_cast<size_t>(bytes));
    p->lut8 = p->ownedCurves;
    p->entriesPerCurve = entriesPerCurve;
    p->curvesPerSet = curvesPerSet;
    p->setCount = setCount;
  }
  if (!qil_setStretchedMap(&p->control, control, controlRows, controlCols, controlChannels, windowX, windowY,
                           windowWidth, windowHeight, "setSpatialLut8Bit", "newCtl")) {
    QIL_destroySpatialLut8BitParams(p);
    return -1;
  }
  if (qil_appendStage(process, p, spatialLut8BitGetRow, spatialLut8BitGetAttribute,
                      QIL_destroySpatialLut8BitParams) == nullptr)
    return -1;
  QIL_LOG("setSpatialLut8Bit() ok\n");
  return 0;
}

// Frees only what the job owns. lut8 is left alone because it points either at ownedCurves or at
// the static built-in set.
int QIL_destroySpatialLut8BitParams(void *params) {
  auto *p = static_cast<QIL_spatialLut8BitParams *>(params);
  if (p == nullptr) return 0;
  free(p->ownedCurves);
  qil_releaseStretchedMap(&p->control);
  free(p);
  return 0;
}

ImageAttributes *spatialLut8BitGetAttribute(ProcessADT *process, Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  // Later calls stop here. Going on would run qil_prepareStretchedMap again, which overwrites its
  // table pointers without freeing the old tables.
  if (job->attributesSet) return &job->attributes;
  auto *p = static_cast<QIL_spatialLut8BitParams *>(job->params);
  ImageAttributes *up = QIL_upstreamAttributes(process, job);
  if (up == nullptr) return nullptr;
  if (up->bitsPerSample != 8) {
    QIL_LOG("spatialLut8BitGetAttribute: ERROR - only 8-bit images can be mapped, %u bits given\n",
            up->bitsPerSample);
    return nullptr;
  }
  // The image's channel count is first known here, not when the stage is set up, so the map is
  // matched against it at this point.
  if (p->control.channels != 1 && p->control.channels != up->channels) {
    QIL_LOG("spatialLut8BitGetAttribute: ERROR - a control map of %u channels on an image of %u\n",
            p->control.channels, up->channels);
    return nullptr;
  }
  if (!qil_prepareStretchedMap(&p->control, up->rows, up->cols, "spatialLut8BitGetAttribute", "row1"))
    return nullptr;
  return passThroughGetAttribute(process, job);
}

rowCDT *spatialLut8BitGetRow(Job *job) {
  if (!QIL_CHECK(job != nullptr && job->params != nullptr)) return nullptr;
  auto *p = static_cast<QIL_spatialLut8BitParams *>(job->params);
  // rowInterpT is set by qil_prepareStretchedMap, so this catches rows being asked for before the
  // attributes.
  if (!QIL_CHECK(p->control.rowInterpT != nullptr)) return nullptr;
  const ImageAttributes &a = job->attributes;
  if (p->rowsDone >= a.rows) return QIL_END_OF_IMAGE;
  rowCDT *row = QIL_pullRow(job);
  // End, error and consumed markers are handed on as they are and do not count in rowsDone, which
  // must stay the index of the next image row for the map to line up.
  if (!qil_isRow(row) || row == QIL_ROW_CONSUMED) return row;
  // Must come before mapRow, whose blend reads the two enlarged map rows chosen here.
  qil_advanceStretchedMap(&p->control, p->rowsDone);
  mapRow(p, row->data, a.cols, a.channels, p->rowsDone);
  ++p->rowsDone;
  return row;
}
