# The compiled libraries: one R function for each C entry of src/glue.c, which alone calls it
# (a change of a C signature touches that wrapper and this function), the numbers of
# tavrel/fit.h read from the header through the glue, and the diagnosis read from its slots.
#
# Grids: an R matrix (rows x columns, stored by column) is the row-major grid of the C functions
# turned, columns x rows. fit_grid() and counts_grid() take the arguments in R's directions (h,
# horder and hr along each row of the matrix, across its columns; v, vorder and vr down each
# column) and give them to the C function swapped, and swap what comes back.

the <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  k <- as.list(.Call(C_tavrel_constants))
  the$k <- k
  the$criteria <- c(reml = k$TAVREL_FIT_REML, gcv = k$TAVREL_FIT_GCV, aic = k$TAVREL_FIT_AIC,
                    bic = k$TAVREL_FIT_BIC)
  # The diagnosis of a result, by its slot (1-based), in the order of its fields.
  the$diagnosis <- c(dev = k$TAVREL_FIT_DEV, pen = k$TAVREL_FIT_PEN, edf = k$TAVREL_FIT_EDF,
                     n_pos = k$TAVREL_FIT_NPOS, aic = k$TAVREL_FIT_AIC_VALUE,
                     bic = k$TAVREL_FIT_BIC_VALUE, gcv = k$TAVREL_FIT_GCV_VALUE,
                     reml = k$TAVREL_FIT_REML_VALUE, evaluations = k$TAVREL_FIT_EVALUATIONS,
                     at_bound = k$TAVREL_FIT_AT_BOUND) + 1
  the$iterations <- c(iterations = k$TAVREL_FIT_ITERATIONS,
                      all_iterations = k$TAVREL_FIT_ALL_ITERATIONS) + 1
  # The five statistics of TavrelL1G and TavrelL2G at the result.
  the$stats <- c(objective = k$TAVREL_FIT_OBJECTIVE, fit = k$TAVREL_FIT_FIT,
                 smoothness = k$TAVREL_FIT_SMOOTH_H, vertical_smoothness = k$TAVREL_FIT_SMOOTH_V,
                 table_fit = k$TAVREL_FIT_TABLE_FIT) + 1
  the$h <- k$TAVREL_FIT_H + 1
  the$v <- k$TAVREL_FIT_V + 1
  the$at_bound <- k$TAVREL_FIT_AT_BOUND + 1
  invisible()
}

.onUnload <- function(libpath) library.dynam.unload("tavrel", libpath)

# The at-bound flags of the C grid's directions as those of R's: the C h is R's v.
swap_bounds <- function(flags) {
  k <- the$k
  h <- bitwAnd(flags, k$TAVREL_FIT_H_AT_MIN + k$TAVREL_FIT_H_AT_MAX)
  v <- bitwAnd(flags, k$TAVREL_FIT_V_AT_MIN + k$TAVREL_FIT_V_AT_MAX)
  h * (k$TAVREL_FIT_V_AT_MIN / k$TAVREL_FIT_H_AT_MIN) + v / (k$TAVREL_FIT_V_AT_MIN / k$TAVREL_FIT_H_AT_MIN)
}

# A C grid's diagnosis in R's directions.
swap_diag <- function(diag) {
  k <- the$k
  hv <- diag[c(the$h, the$v)]
  diag[c(the$h, the$v)] <- hv[2:1]
  s <- c(k$TAVREL_FIT_SMOOTH_H, k$TAVREL_FIT_SMOOTH_V) + 1
  diag[s] <- diag[rev(s)]
  diag[the$at_bound] <- swap_bounds(diag[the$at_bound])
  diag
}

# TavrelFit1: the list of src/glue.c (code, values, se, edf, diag, msg).
fit_sequence <- function(y, weight, order, criterion, h, r, factor, tweight = NULL, table = NULL,
                         uncertainty = TRUE) {
  .Call(C_tavrel_fit1, length(y), order, criterion, h, r, factor, y, weight, tweight, table,
        uncertainty)
}

# TavrelFit2 on a matrix y, in R's directions.
fit_grid <- function(y, weight, order, criterion, h, v, r, factor, tweight = NULL, table = NULL,
                     uncertainty = TRUE) {
  d <- dim(y)
  out <- .Call(C_tavrel_fit2, d[2L], d[1L], order[2L], order[1L], criterion, v, h, r[2L], r[1L],
               factor, y, weight, tweight, table, uncertainty)
  if (out$code == 0L) out$diag <- swap_diag(out$diag)
  out
}

# TavrelFitCounts1.
counts_sequence <- function(deaths, exposure, order, criterion, h, r, tol, maxit,
                            uncertainty = TRUE) {
  .Call(C_tavrel_fit_counts1, length(deaths), order, criterion, h, r, tol, maxit, deaths,
        exposure, uncertainty)
}

# TavrelFitCounts2 on a matrix of deaths, in R's directions.
counts_grid <- function(deaths, exposure, order, criterion, h, v, r, tol, maxit,
                        uncertainty = TRUE) {
  d <- dim(deaths)
  out <- .Call(C_tavrel_fit_counts2, d[2L], d[1L], order[2L], order[1L], criterion, v, h, r[2L],
               r[1L], tol, maxit, deaths, exposure, uncertainty)
  if (out$code == 0L) out$diag <- swap_diag(out$diag)
  out
}

# TavrelFitMany: start the k + 1 offsets (integer), h NULL or k smoothings (0 chosen).
fit_many <- function(start, model, order, criterion, r, factor, tol, maxit, threads, h, raw,
                     weight, tweight = NULL, table = NULL) {
  .Call(C_tavrel_fit_many, start, model, order, criterion, r, factor, tol, maxit, threads, h, raw,
        weight, tweight, table)
}

# The diagnosis of a result as a list, the counts as integers; with the iterations for counts.
diagnosis_of <- function(diag, counts) {
  slots <- if (counts) c(the$diagnosis, the$iterations) else the$diagnosis
  d <- as.list(diag[slots])
  names(d) <- names(slots)
  for (name in c("n_pos", "evaluations", "at_bound", if (counts) names(the$iterations)))
    d[[name]] <- as.integer(d[[name]])
  d
}
