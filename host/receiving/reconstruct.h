// The receiving side of the codec: the block wt() received rebuilt from the 1024
// coefficients of a reply, and the samples they determine.
//
// The rebuild is each level's least-squares minimum-norm solution, level 4 down to 1.
// Its tables come from the dense pseudo-inverses at build time (gen_inverse_table):
// away from a level's edges the inverse is the two-channel synthesis filter bank, near
// them a few dozen rows are applied as they are, so no factorisation is paid at start.
#pragma once

#include <span>
#include <vector>

#include "level_maps.h"

namespace reconstruct {

/// The block wt() received, from 1024 coefficients in reply order. Samples outside the
/// recoverable span are the minimum-norm guess, not the signal.
std::vector<double> rebuild(std::span<const double> coefficients);

/// Many blocks at once: `coefficients` holds whole blocks of 1024 one after another,
/// `blocks` receives the rebuilt blocks in the same order (the same size). Each block is
/// independent of the others, so callers may split the work between threads.
void rebuildMany(std::span<const double> coefficients, std::span<double> blocks);

/// rebuildMany on the path for CPUs without AVX2, whatever this one has: the tests hold
/// the two paths to the same bits, so a rebuild does not depend on the machine.
void rebuildManyPlain(std::span<const double> coefficients, std::span<double> blocks);

/// The samples the coefficients determine exactly: those whose unit vector is
/// orthogonal to the composed operator's null space (found at build time).
const Span& recoverableSpan();

}  // namespace reconstruct
