// A CMYK device's colour, from its device-to-PCS model: the colour any ink combination prints, in
// L*a*b* doubles, with its derivatives by C, M and Y, and the search for the C, M and Y that print
// a given colour under a fixed K. Print finishing uses it to trade one ink for another while
// keeping the colour.
//
// The model is a copy of the profile's own lattice tag (input tables, lattice on its own grid,
// output tables), so that colours are read as the profile itself gives them and not through a
// resampling, or of a 17-point record's curves and lattice where the profile's model is of another
// kind. It is evaluated in doubles without rounding: tables interpolated between entries, simplex
// interpolation in the lattice, the PCS (16-bit Lab or u1.15 XYZ) taken to L*a*b* relative to D50.
// Piecewise linear in the lattice, it makes Newton steps exact within a simplex. The copy holds no
// reference to the profile.
#ifndef NOVRA_TRANSFORM_DEVICE_MODEL_H_
#define NOVRA_TRANSFORM_DEVICE_MODEL_H_

#include <cstdint>

#include "base/alloc.h"
#include "base/error_code.h"
#include "color/lut_model.h"
#include "transform/transform_record.h"

namespace novra {

struct DeviceColourModel {
  uint32_t pcs = 0;  // Lab or XYZ
  int grid = 0;      // lattice points per input
  uint32_t input_entries = 0, output_entries = 0;
  Owned<uint16_t> input;   // four tables of input_entries
  Owned<uint16_t> clut;    // grid^4 nodes of three values, first input slowest
  Owned<uint16_t> output;  // three tables of output_entries
};

// From an opened A2B tag of four inputs and three PCS outputs (mft1 values widened to 16 bits as
// the sampler widens them). 11 for a tag of another shape, 1 for memory.
ErrorCode CopyLutColourModel(const LutModel& lut, DeviceColourModel* model);
// From a wl16 record of four inputs and three PCS outputs. 11 for another, 1 for memory.
ErrorCode CopyRecordColourModel(const TransformRecord& r, DeviceColourModel* model);

// The colour of one ink combination: `ink` holds C, M, Y, K as 16-bit codes in doubles (0 ...
// 65535; values outside are held to it). With `jacobian` non-null, jacobian[3 i + c] receives the
// derivative of L*, a*, b* (i = 0, 1, 2) by ink c (C, M, Y) per code.
void InkToLab(const DeviceColourModel& model, const double* ink, double* lab, double* jacobian);

// A colour to match, held as its PCS value and the derivatives of L*a*b* there: the search runs
// on PCS values and measures differences through those derivatives, which near the target give
// the L*a*b* difference at a fraction of the cost.
struct ColourTarget {
  double pcs[3];
  double metric[9];  // d L*a*b* / d PCS, row by row
};
ColourTarget TargetOf(const DeviceColourModel& model, const double* lab);
// The colour an ink combination prints, as a target.
ColourTarget TargetOfInk(const DeviceColourModel& model, const double* ink);

// The closest the model comes to `goal` with K held at `k` (a code): C, M, Y (codes, 0 ... 65535)
// and the colour difference left (L*a*b* units, as the target measures it). The search starts
// from `hint` (three codes) and takes damped Newton steps, held inside the ink range, while the
// difference keeps shrinking by more than a few percent a step.
struct CmyMatch {
  double cmy[3];
  double error;
};
CmyMatch MatchColourUnderK(const DeviceColourModel& model, const ColourTarget& goal, double k,
                           const double* hint);

// Moves a record's output curves into its lattice when they are not the identity, so that node
// values are the final device values and what is done to them is what the translation gives out;
// the curves become the identity. Records without output curves are left alone.
void FoldOutputCurves(TransformRecord* r);

// The device value at which each of the 17 nodes of input axis `channel` sits: the input curve
// inverted at the node positions (the identity without input curves). A curve that never reaches
// a node position gives its nearest value's input.
void NodeInputValues(const TransformRecord& r, int channel, double* values);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_DEVICE_MODEL_H_
