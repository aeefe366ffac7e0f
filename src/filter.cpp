// The two 101-tap FIR stages as objects in the filter slot around the FIR kernel.
#include "filter.h"

#include <cstring>
#include <new>

#include "filter_slot.h"

// Both tables are linear-phase: the second half mirrors the first around the centre tap
// c[50]. Every tap is written out so the tables are plain constant data in flash.

// Stage 1: band-stop centred at 0.2 of the Nyquist frequency, unity gain at DC.
// clang-format off
const float32_t filter_coefficients[filter_numTaps] = {
    0.000598223996F, 0.000446252991F, 0.000157389004F, -0.000144282007F,
    -0.00033912799F, -0.000360375008F, -0.000229887999F, -5.67880015e-05F,
    1.61009993e-05F, -9.56119984e-05F, -0.000334548007F, -0.000489003025F,
    -0.000288984011F, 0.000412160996F, 0.00146181905F, 0.00236065593F,
    0.00242743501F, 0.00115295302F, -0.00140791701F, -0.00443219813F,
    -0.00649989117F, -0.00616538385F, -0.00273190998F, 0.00313880201F,
    0.00935852807F, 0.0130672911F, 0.0118521471F, 0.00503974222F,
    -0.00557330297F, -0.0160350781F, -0.0216529034F, -0.0190291721F,
    -0.00785314105F, 0.0084409574F, 0.0236347392F, 0.0310948994F,
    0.0266515929F, 0.0107365651F, -0.0112740016F, -0.0308609661F,
    -0.0397186093F, -0.0333209708F, -0.0131451366F, 0.0135230161F,
    0.0362800471F, 0.0457784198F, 0.0376632921F, 0.0145749198F,
    -0.0147110485F, -0.0387291797F, 0.951222956F, -0.0387291797F,
    -0.0147110485F, 0.0145749198F, 0.0376632921F, 0.0457784198F,
    0.0362800471F, 0.0135230161F, -0.0131451366F, -0.0333209708F,
    -0.0397186093F, -0.0308609661F, -0.0112740016F, 0.0107365651F,
    0.0266515929F, 0.0310948994F, 0.0236347392F, 0.0084409574F,
    -0.00785314105F, -0.0190291721F, -0.0216529034F, -0.0160350781F,
    -0.00557330297F, 0.00503974222F, 0.0118521471F, 0.0130672911F,
    0.00935852807F, 0.00313880201F, -0.00273190998F, -0.00616538385F,
    -0.00649989117F, -0.00443219813F, -0.00140791701F, 0.00115295302F,
    0.00242743501F, 0.00236065593F, 0.00146181905F, 0.000412160996F,
    -0.000288984011F, -0.000489003025F, -0.000334548007F, -9.56119984e-05F,
    1.61009993e-05F, -5.67880015e-05F, -0.000229887999F, -0.000360375008F,
    -0.00033912799F, -0.000144282007F, 0.000157389004F, 0.000446252991F,
    0.000598223996F,
};
// clang-format on

// Stage 2: attenuates the lowest frequencies (gain 0.586 at DC), passes the rest.
// clang-format off
const float32_t filter2_coefficients[filter_numTaps] = {
    -0.000484602002F, -0.000495861983F, -0.000518400979F, -0.000552523998F,
    -0.000598475977F, -0.000656441029F, -0.000726537022F, -0.000808820012F,
    -0.000903277018F, -0.00100983097F, -0.00112833304F, -0.00125857198F,
    -0.00140026398F, -0.00155306305F, -0.00171655405F, -0.00189026003F,
    -0.0020736421F, -0.00226609991F, -0.00246697804F, -0.00267556496F,
    -0.00289110001F, -0.00311277411F, -0.00333973509F, -0.00357109192F,
    -0.00380591908F, -0.00404326105F, -0.00428213691F, -0.00452154595F,
    -0.00476047397F, -0.00499789696F, -0.00523278397F, -0.00546411099F,
    -0.00569085591F, -0.00591201195F, -0.00612658914F, -0.00633362308F,
    -0.00653217407F, -0.00672133779F, -0.00690025091F, -0.00706809107F,
    -0.00722408202F, -0.0073675029F, -0.00749768689F, -0.00761402911F,
    -0.00771598611F, -0.00780308014F, -0.0078749042F, -0.00793111976F,
    -0.00797146372F, -0.00799574703F, 0.992477894F, -0.00799574703F,
    -0.00797146372F, -0.00793111976F, -0.0078749042F, -0.00780308014F,
    -0.00771598611F, -0.00761402911F, -0.00749768689F, -0.0073675029F,
    -0.00722408202F, -0.00706809107F, -0.00690025091F, -0.00672133779F,
    -0.00653217407F, -0.00633362308F, -0.00612658914F, -0.00591201195F,
    -0.00569085591F, -0.00546411099F, -0.00523278397F, -0.00499789696F,
    -0.00476047397F, -0.00452154595F, -0.00428213691F, -0.00404326105F,
    -0.00380591908F, -0.00357109192F, -0.00333973509F, -0.00311277411F,
    -0.00289110001F, -0.00267556496F, -0.00246697804F, -0.00226609991F,
    -0.0020736421F, -0.00189026003F, -0.00171655405F, -0.00155306305F,
    -0.00140026398F, -0.00125857198F, -0.00112833304F, -0.00100983097F,
    -0.000903277018F, -0.000808820012F, -0.000726537022F, -0.000656441029F,
    -0.000598475977F, -0.000552523998F, -0.000518400979F, -0.000495861983F,
    -0.000484602002F,
};
// clang-format on

namespace {
filterType* allocateFilter() {
  void* storage = filterSlot::take();
  return storage != nullptr ? new (storage) filterType : nullptr;
}
}  // namespace

filterType* filter_create() {
  filterType* pThis = allocateFilter();
  if (pThis != nullptr) filter_init(pThis);
  return pThis;
}

filterType* filter2_create() {
  filterType* pThis = allocateFilter();
  if (pThis != nullptr) filter_init2(pThis);
  return pThis;
}

void filter_init(filterType* pThis) {
  arm_fir_init_f32(&pThis->instance, filter_numTaps, filter_coefficients, pThis->state,
                   filter_blockSize);
  filter_reset(pThis);
}

void filter_init2(filterType* pThis) {
  arm_fir_init_f32(&pThis->instance, filter_numTaps, filter2_coefficients, pThis->state,
                   filter_blockSize);
  filter_reset(pThis);
}

void filter_reset(filterType* pThis) {
  std::memset(pThis->state, 0, sizeof(pThis->state));
  pThis->output = 0.0F;
}

int filter_filterBlock(filterType* pThis, float* pInput, float* pOutput, unsigned int count) {
  arm_fir_f32(&pThis->instance, pInput, pOutput, count);
  return static_cast<int>(count);
}

void filter_destroy(filterType* pObject) {
  filterSlot::give(pObject);
}
