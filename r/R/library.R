# The compiled libraries: the calls of the glue's entries for grids, batches, residuals and life
# tables (those of sequences are made in gaussian_fit() and counts_fit(), and the plain calls in
# graduate() and graduate_counts()), so that a change of a C signature touches its wrapper in
# src/glue.c and these callers; the numbers of tavrel/fit.h read from the header through the glue,
# and the slots of the diagnosis that graduate_many() reads.
#
# Grids: the C functions take a row x col grid row-major (element (i, j) at i*col + j), and R
# stores a matrix by column. fit_grid() and counts_grid() give the C function the transpose's
# storage, which is the matrix row-major, with the arguments in the same directions (h, horder and
# hr along each row, across the columns; v, vorder and vr down each column), and turn what comes
# back: the same call as the C library's on the same grid, and so its bits. (The storage as it is
# would be the turned grid, whose search for two smoothings takes another path.)

the <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  k <- as.list(.Call(C_tavrel_constants))
  the$k <- k
  the$criteria <- c(reml = k$TAVREL_FIT_REML, gcv = k$TAVREL_FIT_GCV, aic = k$TAVREL_FIT_AIC,
                    bic = k$TAVREL_FIT_BIC)
  the$reml <- as.integer(k$TAVREL_FIT_REML)
  # The diagnosis of a result, by its slot (1-based), in the order of its fields.
  the$diagnosis <- c(dev = k$TAVREL_FIT_DEV, pen = k$TAVREL_FIT_PEN, edf = k$TAVREL_FIT_EDF,
                     n_pos = k$TAVREL_FIT_NPOS, aic = k$TAVREL_FIT_AIC_VALUE,
                     bic = k$TAVREL_FIT_BIC_VALUE, gcv = k$TAVREL_FIT_GCV_VALUE,
                     reml = k$TAVREL_FIT_REML_VALUE, evaluations = k$TAVREL_FIT_EVALUATIONS,
                     at_bound = k$TAVREL_FIT_AT_BOUND) + 1
  the$iterations <- c(iterations = k$TAVREL_FIT_ITERATIONS,
                      all_iterations = k$TAVREL_FIT_ALL_ITERATIONS) + 1
  the$dispersion <- k$TAVREL_FIT_DISPERSION + 1
  the$h <- k$TAVREL_FIT_H + 1
  invisible()
}

.onUnload <- function(libpath) library.dynam.unload("tavrel", libpath)

# The row-major storage of a matrix (NULL stays NULL), and a matrix from row-major storage.
row_major <- function(x) if (is.null(x)) NULL else t(x)
from_row_major <- function(x, d) if (is.null(x)) NULL else t(matrix(x, d[2L], d[1L]))

# The outputs of a grid as matrices of its shape.
grid_outputs <- function(out, d) {
  for (name in c("values", "se", "edf")) out[name] <- list(from_row_major(out[[name]], d))
  out
}

# TavrelFit2 on a matrix y: the list of src/glue.c (code, values, se, edf, diag, msg). m: the
# model's settings (order, criterion, r, factor, threads; for counts tol, maxit and
# overdispersion), as gaussian_model() makes them.
fit_grid <- function(m, y, weight, tweight, table, h, v, uncertainty) {
  d <- dim(y)
  out <- .Call(C_tavrel_fit2, d[1L], d[2L], m$order[["h"]], m$order[["v"]], m$criterion, h, v,
               m$r[["h"]], m$r[["v"]], m$factor, model_threads(m), row_major(y), row_major(weight),
               row_major(tweight), row_major(table), uncertainty)
  grid_outputs(out, d)
}

# TavrelFitCounts2 on a matrix of deaths.
counts_grid <- function(m, deaths, exposure, h, v, uncertainty) {
  d <- dim(deaths)
  out <- .Call(C_tavrel_fit_counts2, d[1L], d[2L], m$order[["h"]], m$order[["v"]], m$criterion, h,
               v, m$r[["h"]], m$r[["v"]], m$tol, m$maxit, as.integer(isTRUE(m$overdispersion)),
               model_threads(m), row_major(deaths), row_major(exposure), uncertainty)
  grid_outputs(out, d)
}

# The threads of a model's solves; 1 for a result made before the models kept them.
model_threads <- function(m) if (is.null(m$threads)) 1L else m$threads

# TavrelFitMany: start the k + 1 offsets (integer), h NULL or k smoothings (0 chosen); se and edf
# when uncertainty is true; dispersion 1 estimates the counts' (the Gaussian model takes 0).
fit_many <- function(start, model, order, criterion, r, factor, tol, maxit, threads, h, raw,
                     weight, tweight = NULL, table = NULL, uncertainty = TRUE, dispersion = 0L) {
  .Call(C_tavrel_fit_many, start, model, order, criterion, r, factor, tol, maxit, dispersion,
        threads, h, raw, weight, tweight, table, uncertainty)
}

# The dispersion of a result: the phi that the fit estimated, 1 for the Gaussian model and for
# counts of the Poisson variance (and a result made before the diagnosis had it). The residuals,
# the covariance and the life table take it as the fit took it.
fit_dispersion <- function(x) {
  phi <- if (is_counts(x)) x$diagnosis$dispersion
  if (is.null(phi)) 1 else phi
}

# TavrelFitResiduals of a result: the residuals of its data's cells, shaped and labelled like its
# values, NA at a missing cell (weight, or exposure, 0); over the root of the fit's dispersion.
fit_residuals <- function(call, x) {
  if (is_grouped(x)) return(grouped_residuals(call, x))
  counts <- is_counts(x)
  k <- the$k
  model <- as.integer(if (counts) k$TAVREL_FIT_POISSON else k$TAVREL_FIT_GAUSSIAN)
  arrays <- if (counts) list("object$deaths" = x$deaths, "object$exposure" = x$exposure) else
    list("object$y" = x$y, "object$weight" = x$weight)
  out <- .Call(C_tavrel_residuals, model, NULL, arrays[[1L]], arrays[[2L]], x$values,
               fit_dispersion(x))
  if (out$code != 0L)
    library_failure(call, out, "TavrelFitResiduals", c(arrays, list("object$values" = x$values)),
                    c(if (counts) c("deaths", "exposure") else c("observed", "weight"), "values"))
  weight <- arrays[[2L]]
  r <- out$residuals
  attributes(r) <- attributes(x$values)
  r[weight == 0] <- NA
  r
}

# TavrelFitLifeTable1 or TavrelFitLifeTable2 on a counts result: a matrix of the library's columns,
# a row a cell, a matrix's cells by column (year), ages within; the errors at the fit's dispersion;
# a grouped fit's with its groups.
fit_life_table <- function(call, x, radix, level, open) {
  m <- x$model
  theta <- x$values
  first <- if (is_grouped(x)) x$groups$first
  if (is_grid(x)) {
    d <- dim(theta)
    out <- .Call(C_tavrel_life_table2, d[1L], d[2L], m$order[["h"]], m$order[["v"]], x$h, x$v,
                 m$r[["h"]], m$r[["v"]], fit_dispersion(x), first, row_major(x$exposure),
                 row_major(theta), radix, level, open, 0L)
    # The library's row of cell (i, j) is i*col + j, 0-based.
    rows <- as.vector(outer((seq_len(d[1L]) - 1L) * d[2L], seq_len(d[2L]), "+"))
  } else {
    out <- .Call(C_tavrel_life_table1, length(theta), m$order, x$h, m$r, fit_dispersion(x), first,
                 x$exposure, theta, radix, level, open)
    rows <- seq_along(theta)
  }
  if (out$code != 0L)
    library_failure(call, out, if (is_grid(x)) "TavrelFitLifeTable2" else "TavrelFitLifeTable1",
                    list("object$exposure" = x$exposure, "object$values" = theta),
                    c("exposure", "theta"))
  matrix(out$table, ncol = the$k$TAVREL_FIT_TABLE_COLUMNS, byrow = TRUE)[rows, , drop = FALSE]
}
