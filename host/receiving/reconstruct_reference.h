// The rebuild by dense factorisations: each level's least-squares minimum-norm solution
// from a complete orthogonal decomposition of its map, and the recoverable span from the
// levels' null spaces. Slow (about 0.3 s of factorisations on first use), and the
// measure of the fast rebuild: the build derives its tables from it, and the tests
// compare the two.
#pragma once

#include <Eigen/Dense>

#include <span>
#include <vector>

#include "level_maps.h"

namespace reconstruct::reference {

/// The block wt() received, from 1024 coefficients in reply order: level 4 down to 1,
/// each the least-squares minimum-norm solution of that level's operator.
std::vector<double> rebuild(std::span<const double> coefficients);

/// The M x M pseudo-inverse of level `level`'s map (1..4).
Eigen::MatrixXd pseudoInverse(int level);

/// The samples the coefficients determine exactly: those whose unit vector is
/// orthogonal to the composed operator's null space. Throws std::runtime_error if the
/// split is not clear (a component between the tolerances).
Span findSpan();

}  // namespace reconstruct::reference
