# The methods of a graduation: print, summary, fitted, residuals, vcov, as.data.frame. What they
# show is what the fit library computed; the covariance comes from its solves (vcov).

is_counts <- function(x) inherits(x, "tavrel_counts")
is_grid <- function(x) !is.null(dim(x$values))

# The names of the directions of a result: the dimension names of a matrix (age and year by
# default), "age" for a sequence.
direction_names <- function(x) {
  if (!is_grid(x)) return(if (is.null(x$model$label)) "age" else x$model$label)
  n <- names(dimnames(x$values))
  if (is.null(n) || any(n == "")) c("age", "year") else n
}

# The labels of direction k as numbers where they are whole numbers, else as they are, else the
# positions.
direction_labels <- function(x, k = 1L) {
  labels <- if (is_grid(x)) dimnames(x$values)[[k]] else names(x$values)
  n <- if (is_grid(x)) dim(x$values)[k] else length(x$values)
  if (is.null(labels)) return(seq_len(n))
  numbers <- label_numbers(labels)
  if (is.null(numbers)) labels else numbers
}

# The labels of every cell as the columns of a frame, named by the directions: a matrix's cells
# by column (year), ages within.
cell_labels <- function(x) {
  if (is_grid(x)) {
    d <- dim(x$values)
    labels <- list(rep(direction_labels(x, 1L), d[2L]), rep(direction_labels(x, 2L), each = d[1L]))
  } else {
    labels <- list(direction_labels(x))
  }
  names(labels) <- direction_names(x)
  labels
}

span_text <- function(labels) {
  if (!length(labels)) return("")
  if (is.numeric(labels)) paste0(labels[1L], "-", labels[length(labels)]) else
    paste0(labels[1L], " to ", labels[length(labels)])
}

# "h = 78.17, chosen by REML", with the bound where it ended at one.
smoothing_text <- function(x, which) {
  value <- x[[which]]
  chosen <- x$model$chosen[[which]]
  text <- paste0(which, " = ", format(value, digits = 4))
  if (!chosen) return(paste0(text, ", given"))
  k <- the$k
  flags <- x$diagnosis$at_bound
  low <- if (which == "h") k$TAVREL_FIT_H_AT_MIN else k$TAVREL_FIT_V_AT_MIN
  high <- if (which == "h") k$TAVREL_FIT_H_AT_MAX else k$TAVREL_FIT_V_AT_MAX
  criterion <- toupper(names(the$criteria)[match(x$model$criterion, the$criteria)])
  paste0(text, ", chosen by ", criterion,
         if (bitwAnd(flags, low)) paste0(", at the lower bound of its search (", k$TAVREL_FIT_H_MIN, ")"),
         if (bitwAnd(flags, high)) paste0(", at the upper bound of its search (", k$TAVREL_FIT_H_MAX,
                                          "), where the criterion is lowest: the smoothest fit there is"))
}

plural <- function(n, word) paste0(n, " ", word, if (n != 1) "s")

# Numbers as text, each to its own significant digits, keeping names and dims.
significant <- function(x, digits) {
  text <- formatC(x, digits = digits, format = "g")
  attributes(text) <- attributes(x)
  noquote(text)
}

# The lines that open print() and summary().
heading <- function(x) {
  counts <- is_counts(x)
  kind <- if (is_grouped(x)) "deaths in age groups into single ages (Poisson, log mu smoothed)" else
    if (counts) "deaths and exposures (Poisson, log mu smoothed)" else "values with weights (Gaussian)"
  names <- direction_names(x)
  order <- x$model$order
  if (is_grid(x)) {
    d <- dim(x$values)
    size <- paste0(d[1L], " ", names[1L], "s ", span_text(direction_labels(x, 1L)), " by ", d[2L],
                   " ", names[2L], "s ", span_text(direction_labels(x, 2L)))
    lines <- c(paste0("Whittaker-Henderson graduation of ", kind, ", ", size),
               paste0("  along the ", names[2L], "s (each row): order ", order[["h"]], ", ",
                      smoothing_text(x, "h")),
               paste0("  along the ", names[1L], "s (each column): order ", order[["v"]], ", ",
                      smoothing_text(x, "v")))
  } else {
    size <- if (is.null(names(x$values))) paste(length(x$values), "values") else
      paste0(length(x$values), " ", names[1L], "s ", span_text(direction_labels(x)))
    lines <- c(paste0("Whittaker-Henderson graduation of ", kind, ", ", size),
               paste0("  order ", order, ", ", smoothing_text(x, "h")))
  }
  d <- x$diagnosis
  if (is_grouped(x)) lines <- c(lines, grouped_heading(x))
  c(lines, paste0("  edf ", format(d$edf, digits = 4), " of ", d$n_pos,
                  if (is_grouped(x)) " exposed groups" else if (counts) " exposed cells" else
                    " values with weight",
                  "; ", plural(d$evaluations, "evaluation"),
                  if (counts) paste0(", ", plural(d$all_iterations, "iteration"), " (",
                                     d$iterations, " in the final fit)")),
    if (overdispersed(x))
      paste0("  dispersion ", format(d$dispersion, digits = 4), ", estimated from the Pearson ",
             "statistic: standard errors ", format(sqrt(d$dispersion), digits = 4),
             " times the Poisson ones"))
}

# Whether a result's dispersion was estimated (overdispersion = TRUE).
overdispersed <- function(x) is_counts(x) && isTRUE(x$model$overdispersion)

#' @export
print.tavrel_graduation <- function(x, digits = 4, ...) {
  cat(heading(x), sep = "\n")
  cat("\nCall: ", deparse1(x$call), "\n", sep = "")
  values <- x$values
  what <- if (is_counts(x)) "Graduated rates" else "Graduated values"
  shown <- if (is_counts(x)) x$rates else values
  if (is_grid(x)) {
    cat(what, " (", nrow(values), " x ", ncol(values), "; as.data.frame() for all of them):\n",
        sep = "")
    rows <- unique(c(utils::head(seq_len(nrow(values)), 3L), utils::tail(seq_len(nrow(values)), 2L)))
    cols <- unique(c(utils::head(seq_len(ncol(values)), 3L), utils::tail(seq_len(ncol(values)), 2L)))
    print(significant(shown[rows, cols, drop = FALSE], digits), right = TRUE)
  } else {
    n <- length(values)
    cat(what, if (n > 8L) paste0(" (first and last of ", n, "; as.data.frame() for all of them)"),
        ":\n", sep = "")
    at <- if (n > 8L) c(1:5, (n - 2L):n) else seq_len(n)
    print(significant(shown[at], digits), right = TRUE)
  }
  invisible(x)
}

#' Summary of a graduation
#'
#' @param object a result of [graduate()], [graduate_counts()].
#' @param x a `summary.tavrel_graduation`.
#' @param digits significant digits to print.
#' @param ... unused.
#' @return A `summary.tavrel_graduation`: a list with the heading lines, the call, the
#'   diagnosis (a list of the fit library's statistics at the result, with the `dispersion` where
#'   it was estimated), the quantiles of the residuals (Pearson for values with weights, deviance
#'   for counts, over the root of an estimated dispersion) and `notes`: what
#'   [graduate()] warned of, graduated values at or below 0 from observed values all above 0
#'   (`NULL`: none).
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' summary(graduate_counts(deaths, exposure, data = male, criterion = "bic"))
#' @export
summary.tavrel_graduation <- function(object, ...) {
  d <- object$diagnosis
  diagnosis <- d[setdiff(names(d), c("at_bound", if (!overdispersed(object)) "dispersion"))]
  kind <- if (is_counts(object)) "deviance" else "pearson"
  structure(list(heading = heading(object), call = object$call, diagnosis = diagnosis,
                 kind = kind,
                 residuals = stats::quantile(stats::residuals(object, type = kind), na.rm = TRUE),
                 notes = not_positive_text(object)),
            class = "summary.tavrel_graduation")
}

#' @rdname summary.tavrel_graduation
#' @export
print.summary.tavrel_graduation <- function(x, digits = 4, ...) {
  cat(x$heading, sep = "\n")
  cat("\nCall: ", deparse1(x$call), "\n", sep = "")
  cat("\n", if (x$kind == "deviance") "Deviance" else "Pearson", " residuals:\n", sep = "")
  r <- x$residuals
  names(r) <- c("Min", "1Q", "Median", "3Q", "Max")
  print(significant(r, digits), right = TRUE)
  cat("\nAt the result (dev: the deviance, pen: the penalty, edf: the effective degrees of freedom):\n")
  print(significant(unlist(x$diagnosis), digits), right = TRUE)
  for (note in x$notes) cat("\n", paste0(strwrap(paste("Note:", note), exdent = 2L), "\n"), sep = "")
  invisible(x)
}

#' Graduated values, residuals and covariance of a graduation
#'
#' `fitted()` gives the graduated values on the scale of the observations: the values of
#' [graduate()], the rates `mu` of [graduate_counts()] (`type = "deaths"`: the expected deaths
#' `exposure * mu`). `residuals()` gives for [graduate()] `y - values` (`"response"`) or
#' `sqrt(weight) * (y - values)` (`"pearson"`); for [graduate_counts()] the deviance residuals
#' `sign(D - E mu) sqrt(2 (D log(D / (E mu)) - (D - E mu)))` (`"deviance"`), the Pearson
#' residuals `(D - E mu) / sqrt(E mu)` or `D - E mu` (`"response"`). The weighted and the
#' deviance residuals are the fit library's (`TavrelFitResiduals`), the numbers that every
#' binding of it shows: the deviance of a cell is summed without the cancellation of its two
#' terms where `D` is near `E mu`, and the squares add up to the diagnosis' `dev`. With a
#' dispersion `phi` estimated (`overdispersion = TRUE`), the deviance and Pearson residuals are
#' divided by `sqrt(phi)` (their squares then add up to `dev / phi`), the response residuals are
#' not. A missing cell (weight 0, exposure 0) has no residual: `NA`. For deaths in age groups
#' the residuals are one a group (a matrix's groups by years), `E mu` the sum over the group's
#' ages; a group without exposure has none.
#'
#' `vcov()` gives the covariance of the graduated values (of `log(mu)` for counts),
#' \eqn{A^{-1}}{A^-1} with `A` the system at the result's smoothing (\eqn{\phi A^{-1}}{phi*A^-1}
#' with a dispersion `phi` estimated), its columns from solves of
#' the fit library at that smoothing (for a sequence all in one call, on threads). The whole
#' matrix of `n` values takes `n` solves and `8 n^2` bytes: above `limit` values it is refused,
#' and `cells` gives the covariance of the values that are needed (the diagonal is
#' `std_errors^2`). It is not available for deaths in age groups, whose system ties the ages of
#' each group together, which these solves do not hold: an error.
#'
#' @param object a result of [graduate()] or [graduate_counts()].
#' @param type the kind of values or residuals (see Details).
#' @param cells for `vcov()`, the values whose covariance is wanted: indices (in R's order for a
#'   matrix), names, or a two-column matrix of rows and columns (numbers or labels); `NULL`: all.
#' @param limit the most values whose whole covariance `vcov()` gives without `cells`.
#' @param ... unused.
#' @return Vectors or matrices shaped and labelled like the values; for `vcov()` a square matrix
#'   labelled by the cells.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)
#' head(fitted(fit))
#' head(residuals(fit))
#' v <- vcov(fit)
#' all.equal(sqrt(diag(v)), fit$std_errors)
#' vcov(fit, cells = c("60", "61", "62"))    # a few ages
#' @name fitted.tavrel_graduation
NULL

#' @rdname fitted.tavrel_graduation
#' @export
fitted.tavrel_graduation <- function(object, type = c("rate", "deaths"), ...) {
  if (!is_counts(object)) return(object$values)
  type <- match.arg(type)
  if (type == "rate") object$rates else object$exposure * object$rates
}

#' @rdname fitted.tavrel_graduation
#' @export
residuals.tavrel_graduation <- function(object, type = c("response", "pearson"), ...) {
  type <- match.arg(type)
  if (type == "pearson") return(fit_residuals(sys.call(), object))
  r <- object$y - object$values
  r[object$weight == 0] <- NA
  r
}

#' @rdname fitted.tavrel_graduation
#' @export
residuals.tavrel_counts <- function(object, type = c("deviance", "pearson", "response"), ...) {
  type <- match.arg(type)
  if (type == "deviance") return(fit_residuals(sys.call(), object))
  d <- object$deaths
  e <- object$exposure
  mu <- e * object$rates
  r <- if (type == "response") d - mu else if (!overdispersed(object)) (d - mu) / sqrt(mu) else
    (d - mu) / sqrt(mu * object$diagnosis$dispersion)
  r[e == 0] <- NA
  r
}

# The linear indices of the cells that a caller names (see vcov's cells).
cell_indices <- function(call, x, cells) {
  values <- x$values
  n <- length(values)
  if (is.matrix(cells) && ncol(cells) == 2L && is_grid(x)) {
    at <- if (is.character(cells))
      cbind(match(cells[, 1L], rownames(values)), match(cells[, 2L], colnames(values))) else cells
    k <- at[, 1L] + (at[, 2L] - 1) * nrow(values)
  } else if (is.character(cells)) {
    k <- match(cells, names(values))
  } else if (is.numeric(cells)) {
    k <- cells
  } else {
    fail(call, "cells must be indices, names or a two-column matrix of rows and columns")
  }
  bad <- which(is.na(k) | k < 1 | k > n | k != trunc(k))
  if (length(bad))
    fail(call, "cells[", bad[1L], "] is ", shown(if (is.matrix(cells)) cells[bad[1L], ] else
      cells[bad[1L]]), ": it names none of the ", n, " values")
  as.integer(k)
}

# The columns of the covariance at cells of a matrix, a solve of TavrelFit2 each at the result's
# smoothing, times scale; w the weights of A, raised[k] those at cells[k] raised.
grid_columns <- function(call, x, cells, w, raised, scale) {
  model <- x$model
  model$factor <- 0
  model$criterion <- the$reml
  columns <- matrix(0, length(w), length(cells))
  for (k in seq_along(cells)) {
    weight <- array_like(w, x$values)
    weight[cells[k]] <- raised[k]
    z <- array_like(numeric(length(w)), x$values)
    z[cells[k]] <- 1 / raised[k]
    out <- gaussian_fit(call, model, z, weight, NULL, NULL, h = x$h, v = x$v, uncertainty = FALSE)
    columns[, k] <- scale * as.vector(out$values)
  }
  columns
}

# The same for a sequence: every solve a series of one call of TavrelFitMany, on threads, in
# batches of about 2^20 values.
sequence_columns <- function(call, x, cells, w, raised, scale) {
  n <- length(w)
  columns <- matrix(0, n, length(cells))
  size <- max(1L, 2^20 %/% n)
  for (first in seq(1L, length(cells), by = size)) {
    b <- first:min(first + size - 1L, length(cells))
    at <- (seq_along(b) - 1) * n + cells[b]  # each series' raised cell
    weight <- rep(w, length(b))
    weight[at] <- raised[b]
    z <- numeric(n * length(b))
    z[at] <- 1 / raised[b]
    out <- fit_many(as.integer(n * (0:length(b))), as.integer(the$k$TAVREL_FIT_GAUSSIAN),
                    x$model$order, the$reml, x$model$r, 0, 0, 0L, 0L, rep(x$h, length(b)), z,
                    weight, uncertainty = FALSE)
    if (out$code != 0L) library_failure(call, out, "TavrelFitMany", list(), character())
    columns[, b] <- scale * out$values
  }
  columns
}

# The system of a result as Gaussian weights: those of A = P + W. For counts W = E mu with mu
# the rates, R's exp() of the values; the fit library forms its working weights with its own
# exponential, which differs from R's in the last bit for about one value in ten, far below the
# rounding of the solves (the diagonal is std_errors^2 to some parts in 10^16). The library's own
# weights are not behind its ABI.
system_weights <- function(x) {
  if (is_counts(x)) return(x$exposure * x$rates)
  f <- x$model$factor
  if (f == 0) x$weight else (1 - f) * x$weight + f * x$tweight
}

#' @rdname fitted.tavrel_graduation
#' @export
vcov.tavrel_graduation <- function(object, cells = NULL, limit = 2000, ...) {
  call <- sys.call()
  values <- object$values
  n <- length(values)
  if (is.null(cells)) {
    if (n > limit)
      fail(call, "the covariance of all ", n, " values is a ", n, " x ", n, " matrix (",
           format(8 * n^2 / 2^20, digits = 3), " MiB, ", n, " solves), more than limit = ", limit,
           ": their variances are std_errors^2; vcov(object, cells = ...) gives the covariance ",
           "of the values needed, and limit = Inf the whole matrix")
    cells <- seq_len(n)
  } else {
    cells <- cell_indices(call, object, cells)
  }
  # Column j of phi A^-1 (phi the dispersion, 1 but where counts estimated it) from one solve at
  # the result's smoothing, of a system whose diagonal at j is raised by 1/se_j^2 = 1/(phi s),
  # s = (A^-1)_jj: that system's inverse applied to e_j is A^-1 e_j/(1 + s/(phi s)) =
  # phi A^-1 e_j/(1 + phi) (Sherman-Morrison), and a raised weight keeps it well conditioned where
  # the value's own weight is 0. The fit library solves only through a graduation, W z on the
  # right (W the weights, z the values): the raised weight and z = e_j/raised_j give e_j there.
  w <- as.vector(system_weights(object))
  raised <- w[cells] + 1 / as.vector(object$std_errors)[cells]^2
  scale <- 1 + fit_dispersion(object)
  columns <- if (is_grid(object)) grid_columns(call, object, cells, w, raised, scale) else
    sequence_columns(call, object, cells, w, raised, scale)
  v <- columns[cells, , drop = FALSE]
  v <- (v + t(v)) / 2
  labels <- if (is_grid(object)) {
    at <- arrayInd(cells, dim(values))
    dn <- dimnames(values)
    if (is.null(dn)) NULL else paste(dn[[1L]][at[, 1L]], dn[[2L]][at[, 2L]], sep = ":")
  } else names(values)[cells]
  dimnames(v) <- list(labels, labels)
  v
}

#' As a data frame
#'
#' One row a cell (a matrix's by year, then age), its columns named as the Python package's
#' `to_frame()` names them: the cell's labels (the age, and the year of a matrix; for values
#' without names their positions, 1, 2, ...), then for [graduate()] `observed`, `weight` (with
#' `table` and `tweight` when blended), `graduated`, `std_error`, the pointwise band `lower` and
#' `upper` at `level`, `edf` and the weighted residual `sqrt(weight) * (y - g)`
#' (`weighted_residual`); for [graduate_counts()] `deaths`, `exposure`, `observed_rate` (`D/E`),
#' `ln_mu` (the graduated `log(mu)`), `mu`, `q` (`-expm1(-mu)`), `std_error` (of `log(mu)`), the
#' band of the rate `mu_lower` and `mu_upper` (`exp(log(mu) -+ z se)`), `edf` and the deviance
#' residual (`deviance_residual`). The residuals are those of [residuals()]; they and the observed
#' values are `NA` at a missing cell. Last, `filled` marks the cells that a gap among the labels
#' added (a column of the R package alone). For deaths in age groups (see [graduate_counts()]) a
#' row is a single age, with `group`, `group_deaths`, `group_exposure`, `observed_rate` (the
#' group's deaths over its exposure, a step over its ages), `ln_mu`, `mu`, `q`, `std_error`,
#' `mu_lower`, `mu_upper`, `edf`, `expected_deaths` (`E mu`, which sum over a group to its
#' expected deaths) and the group's `deviance_residual`, as Python's `to_frame()` has them.
#'
#' The names changed to be the Python package's: a counts result's frame had the columns
#' `observed`, `rate`, `lower`, `upper` and `log_rate`, now `observed_rate`, `mu`, `mu_lower`,
#' `mu_upper` and `ln_mu` (in Python's order, with `q` added), and a blended graduation's `table`
#' and `tweight` now follow `weight`. Code that reads the frame by the old names must use the new.
#'
#' @param x a result of [graduate()] or [graduate_counts()].
#' @param row.names,optional as for [as.data.frame()]; unused.
#' @param level the level of the pointwise band.
#' @param ... unused.
#' @return A data frame.
#' @examples
#' fit <- graduate(log(q), 1 / q, data = subset(us_mortality, sex == "female" & year == 2014))
#' head(as.data.frame(fit))
#'
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' head(as.data.frame(graduate_counts(deaths, exposure, data = male), level = 0.9))
#' @export
as.data.frame.tavrel_graduation <- function(x, row.names = NULL, optional = FALSE, level = 0.95,
                                            ...) {
  z <- band_quantile(sys.call(), level)
  labels <- cell_labels(x)
  g <- as.vector(x$values)
  se <- as.vector(x$std_errors)
  columns <- if (is_counts(x)) {
    e <- as.vector(x$exposure)
    mu <- as.vector(x$rates)
    list(deaths = as.vector(x$deaths), exposure = e,
         observed_rate = ifelse(e > 0, as.vector(x$deaths) / e, NA_real_), ln_mu = g, mu = mu,
         q = -expm1(-mu), std_error = se, mu_lower = exp(g - z * se), mu_upper = exp(g + z * se))
  } else {
    w <- as.vector(x$weight)
    c(list(observed = ifelse(w > 0, as.vector(x$y), NA_real_), weight = w),
      if (x$model$factor != 0) list(table = as.vector(x$table), tweight = as.vector(x$tweight)),
      list(graduated = g, std_error = se, lower = g - z * se, upper = g + z * se))
  }
  columns$edf <- as.vector(x$edf)
  columns[[if (is_counts(x)) "deviance_residual" else "weighted_residual"]] <-
    as.vector(fit_residuals(sys.call(), x))
  columns$filled <- if (is.null(x$filled)) rep(FALSE, length(g)) else as.vector(x$filled)
  data.frame(c(labels, columns), check.names = FALSE)
}

# z of a two-sided band at level, the normal quantile of (1 + level)/2.
band_quantile <- function(call, level) {
  if (!is_number(level) || !isTRUE(level > 0 && level < 1))
    fail(call, "level is ", shown(level), ": a band's level must be above 0 and below 1, such as 0.95")
  stats::qnorm((1 + level) / 2)
}
