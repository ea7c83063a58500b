# Times the R package's graduate() and graduate_counts() against the same calls of the fit
# library made from C on the same data, in the same run: what the R layer costs.
#
#   OPENBLAS_NUM_THREADS=1 taskset -c 3 Rscript bench/r_overhead.R FIT_CALLS [SAMPLES]
#
# (One processor for both sides; OpenBLAS's threads, which R starts and which spin for a while
# after they start, would share it with the R side alone.)
#
# FIT_CALLS is the program of bench/fit_calls.c (build/bench/bench/tavrel_fit_calls, or the ci
# preset's build/ci/bench/tavrel_fit_calls); the package must be installed (R CMD INSTALL of the
# tarball of R CMD build r), and the program loads the package's own shared object, so that both
# sides run the same machine code. The data are the bundled US 2014 male rates as pseudo counts,
# ages 0-100 (E = round(1e5*e^(-age/40)), D = round(E*q)), named by age as a user has them; the
# Gaussian model graduates y = ln(D/E) with the weights D. Each case is timed in SAMPLES samples
# (default 15) of many calls, the three ways interleaved in random order: the C program, the
# package's .Call of the C function alone on unnamed vectors made beforehand (the outputs
# allocated as R vectors, nothing else), and the package's function. Printed: the medians a call,
# and the R layer's share over the C call.
library(tavrel)

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/r_overhead.R FIT_CALLS [SAMPLES]")
program <- args[1L]
samples <- if (length(args) > 1L) as.integer(args[2L]) else 15L
shared_object <- getLoadedDLLs()[["tavrel"]][["path"]]

male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
exposure <- stats::setNames(round(1e5 * exp(-male$age / 40)), male$age)
deaths <- round(exposure * male$q)
y <- log(deaths / exposure)
h_reml <- graduate(y, deaths)$h
h_counts <- graduate_counts(deaths, exposure)$h

# The .Call of the C function alone, on vectors made beforehand.
glue <- function(model, h) {
  f <- if (model == "gaussian") tavrel:::C_tavrel_fit1 else tavrel:::C_tavrel_fit_counts1
  a <- unname(if (model == "gaussian") y else deaths)
  b <- unname(if (model == "gaussian") deaths else exposure)
  if (model == "gaussian") function() .Call(f, 101L, 2L, 1L, h, 0, 0, a, b, NULL, NULL, TRUE)
  else function() .Call(f, 101L, 2L, 1L, h, 0, 1e-12, 100L, 0L, a, b, TRUE)
}

cases <- list(
  list(name = "1-D REML choice (Gaussian)", model = "gaussian", h = 0,
       call = function() graduate(y, deaths)),
  list(name = "1-D at a given h (Gaussian)", model = "gaussian", h = h_reml,
       call = function() graduate(y, deaths, h = h_reml)),
  list(name = "1-D REML choice (counts)", model = "counts", h = 0,
       call = function() graduate_counts(deaths, exposure)),
  list(name = "1-D at a given h (counts)", model = "counts", h = h_counts,
       call = function() graduate_counts(deaths, exposure, h = h_counts)))

# Seconds a call of f over a sample of n calls, on the clock of Sys.time() (microseconds; that of
# proc.time() counts whole milliseconds, a 2% step on a sample of 50 ms).
per_call <- function(f, n) {
  start <- as.numeric(Sys.time())
  for (k in seq_len(n)) f()
  (as.numeric(Sys.time()) - start) / n
}

data_file <- tempfile()
rows <- list(gaussian = cbind(y, deaths), counts = cbind(deaths, exposure))
# Every double to the bit (17 significant digits, which the C program reads back exactly), so that
# both sides fit the same data: y = ln(D/E) to 15 digits would be other data, with another h.
exact <- function(x) matrix(sprintf("%.17g", x), nrow(x))

results <- lapply(cases, function(case) {
  utils::write.table(exact(rows[[case$model]]), data_file, quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  bare <- glue(case$model, case$h)
  # About 50 ms a sample.
  n <- max(20L, as.integer(0.05 / max(per_call(case$call, 20L), 1e-7)))
  times <- list(C = numeric(), glue = numeric(), R = numeric())
  for (s in seq_len(samples)) {
    for (way in sample(names(times))) {
      times[[way]] <- c(times[[way]], switch(way,
        C = as.numeric(system2(program, c(shared_object, case$model, format(case$h, digits = 17), n, 1L),
                               stdin = data_file, stdout = TRUE)),
        glue = per_call(bare, n),
        R = per_call(case$call, n)))
    }
  }
  m <- vapply(times, stats::median, 0)
  data.frame(case = case$name, calls = n, C_us = 1e6 * m[["C"]], glue_us = 1e6 * m[["glue"]],
             R_us = 1e6 * m[["R"]], R_layer = sprintf("%+.1f%%", 100 * (m[["R"]] / m[["C"]] - 1)))
})
cat(sprintf("tavrel %s, R %s, %d samples a case, medians a call\n", utils::packageVersion("tavrel"),
            getRversion(), samples))
print(do.call(rbind, results), row.names = FALSE, digits = 3)
