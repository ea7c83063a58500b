/* Chooses the smoothing of a short sequence by REML through the installed fit library. */
#include <stdio.h>

#include <tavrel/fit.h>

int main(void) {
  double raw[9] = {1.0, 4.2, 8.7, 16.3, 24.8, 36.4, 48.9, 64.2, 81.1}, weight[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  double grad[9], se[9], diag[TAVREL_FIT_DIAG_SIZE];
  char msg[TAVREL_FIT_MSG_SIZE];
  const int32_t rc = TavrelFit1(9, 2, TAVREL_FIT_REML, 0.0, 0.0, 0.0, raw, weight, grad, se, NULL, diag, NULL, NULL, msg);
  if (rc != 0) {
    printf("%s\n", msg);
    return 1;
  }
  printf("consumer_fit: h %g chosen by REML in %g evaluations\n", diag[TAVREL_FIT_H], diag[TAVREL_FIT_EVALUATIONS]);
  return 0;
}
