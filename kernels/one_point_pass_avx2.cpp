// The AVX2 build of the same pass: 16-value steps where the row allows.
#include "kernels/one_point_pass.cpp"
