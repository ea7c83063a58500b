/* Graduates a short sequence through the installed library and its installed header. */
#include <stdio.h>

#include "tavrel.h"

int main(void) {
  double raw[7] = {1, 4, 9, 16, 25, 36, 49}, weight[7] = {1, 1, 1, 1, 1, 1, 1}, grad[7], stat[5];
  char msg[TAVREL_L1G_MSG_SIZE];
  const int32_t rc = TavrelL1G(7, 3, 10.0, 0.0, 0.0, raw, weight, grad, stat, NULL, NULL, msg);
  if (rc != 0) {
    printf("%s", msg);
    return 1;
  }
  printf("consumer: graduated, objective %g\n", stat[0]);
  return 0;
}
