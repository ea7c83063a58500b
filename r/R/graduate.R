#' Whittaker-Henderson graduation of values with weights
#'
#' Graduates a sequence (a vector, by age) or a table (a matrix of ages by years) of observed
#' values with weights, the smoothing chosen by a criterion or given: the graduated values `g`
#' minimise
#' \deqn{(1 - factor) \sum w (g - y)^2 + h \sum (D g)^2 + factor \sum tweight (g - table)^2}{(1 - factor)*sum w*(g - y)^2 + h*sum (D g)^2 + factor*sum tweight*(g - table)^2}
#' with `D` the differences of the given order, modified by the trend `r` so that they vanish on
#' \eqn{(1 + r)^i}{(1 + r)^i} (on a matrix, `h` times those along each row plus `v` times those
#' down each column). At a given smoothing the values are those of the C library's `TavrelL1G`
#' and `TavrelL2G`, to the bit.
#'
#' A matrix has the ages as rows and the years as columns: `h` (and the order and trend named
#' `h`) acts along each row, across the years, and `v` down each column, across the ages, as in
#' the fit library and the Python package.
#'
#' The weights are inverse variances: the standard errors, and the choice by REML, AIC or BIC,
#' mean what they say only when they are. For `y = log(deaths / exposure)` the weights are the
#' deaths; better still, graduate the deaths and exposures themselves with [graduate_counts()].
#' Unit weights (`weight = NULL`) say that every value is as precise as any other: rates that fall
#' a hundredfold over a few ages are then fitted on their own scale, and the graduation can run
#' below 0 where they are small. A graduated value at or below 0 from observed values all above 0
#' warns, naming the cells.
#'
#' @param y the observed values: a numeric vector, or a matrix of ages (rows) by years (columns).
#'   Its `names()` or `dimnames()` label the results; labels that are whole numbers (ages, years)
#'   must increase, and those missing between the first and the last (a gap in the ages) enter as
#'   missing cells, with a warning. With `data`, a column of `data` (by name, bare or quoted) or an
#'   expression of its columns.
#' @param weight the weights, of `y`'s shape, none negative; a weight of 0 marks a missing value,
#'   whose `y` may be `NA`. `NULL`: all 1.
#' @param order the order of the differences, 1 to 4; for a matrix one for both directions or
#'   two, `c(h = , v = )`.
#' @param h the smoothing (along each row of a matrix), above 0; `NULL` chooses it by `criterion`
#'   within \[1e-6, 1e12\].
#' @param criterion how a smoothing left `NULL` is chosen: `"reml"`, `"gcv"`, `"aic"` or `"bic"`
#'   (in any case).
#' @param v for a matrix, the smoothing down each column (across the ages); `NULL` chooses it, and
#'   both at once when `h` is `NULL` too.
#' @param r the trend of the differences (for a matrix one or `c(h = , v = )`).
#' @param table,tweight a standard table and its weights, of `y`'s shape, to blend the graduation
#'   towards; read only when `factor` is not 0.
#' @param factor the share of the fit given to the table, in \[0, 1\].
#' @param data a data frame whose columns `y`, `weight`, `table` and `tweight` name.
#' @param age with `data`, the column of the ages, which label the values (gaps among them enter
#'   as missing cells); `NULL` takes the rows in their order.
#' @param year with `data`, the column of the years: the rows then make a matrix of ages by years
#'   (a cell without a row is missing).
#' @param threads the threads of each solve of a matrix, the calling thread among them (0: one a
#'   processor); the results are the same bits for any number. Only a large matrix gains: the
#'   library keeps to one thread where the system's band (about the shorter side of the matrix
#'   times the order) is narrower than 64 or the solve is small. The default, 1, keeps to the
#'   calling thread, as the Python package does, which leaves the processors to a caller who
#'   runs fits side by side (with `parallel`, say). [predict()] and [vcov()] of a matrix solve on
#'   the result's threads. A sequence is solved on the calling thread (its `threads` is checked
#'   and has no effect).
#' @return A `tavrel_graduation`: a list with
#'   \item{values}{the graduated values, shaped and labelled like `y`.}
#'   \item{std_errors}{the standard error of each value, \eqn{\sqrt{(A^{-1})_{ii}}}{sqrt((A^-1)_ii)}.}
#'   \item{edf}{the effective degrees of freedom of each value, \eqn{w_i (A^{-1})_{ii}}{w_i*(A^-1)_ii}.}
#'   \item{h, v}{the smoothing, given or chosen (`v` `NULL` for a sequence).}
#'   \item{diagnosis}{a list: `dev`, `pen`, `edf` (their sum), `n_pos` (the values with a
#'     positive weight), `aic`, `bic`, `gcv`, `reml`, `evaluations` (1 for a given smoothing) and
#'     `at_bound` (the sum of the flags 1 and 2, `h` at the lower or upper bound of its search,
#'     and 4 and 8 for `v`; 0 when no chosen smoothing ended at a bound).}
#'   \item{stats}{the five statistics of `TavrelL1G`/`TavrelL2G`: `objective`, `fit`,
#'     `smoothness` (along the rows), `vertical_smoothness` (down the columns) and `table_fit`.}
#'   and the data, for the methods: [print()], [summary()], [plot()], [predict()], [fitted()],
#'   [residuals()], [vcov()], [as.data.frame()].
#' @seealso [graduate_counts()] for deaths and exposures, [graduate_many()] for many series.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' exposure <- round(1e5 * exp(-male$age / 40))
#' deaths <- round(exposure * male$q)
#' y <- setNames(log(deaths / exposure), male$age)
#' fit <- graduate(y, deaths)                 # h chosen by REML; weights: the deaths
#' fit
#' fit$h
#' head(cbind(graduated = fit$values, se = fit$std_errors))
#' graduate(y, deaths, order = 3, h = 100)    # a given smoothing
#'
#' # A table of ages by years, from a data frame: both smoothings chosen
#' rates <- subset(us_mortality, sex == "female" & year >= 2005 & age >= 40 & age <= 90)
#' grid <- graduate(log(q), 1 / q, data = rates, year = "year", h = 1, v = 1)
#' dim(grid$values)
#' @export
graduate <- function(y, weight = NULL, order = 2, h = NULL, criterion = "reml", v = NULL, r = 0,
                     table = NULL, tweight = NULL, factor = 0, data = NULL, age = "age",
                     year = NULL, threads = 1) {
  call <- sys.call()
  if (is.null(data)) {
    # The plain call of a sequence is checked, fitted and made a result in the glue, which hands
    # whatever else it is given back (NULL) to the checks of gaussian_graduation().
    if (is.null(v) && is.null(table) && is.null(tweight)) {
      fit <- .Call(C_tavrel_graduate1, call, y, weight, order, h, criterion, r, factor, threads)
      if (is.object(fit)) {
        # Values at or below 0 looked for unless the first observed value with a weight is itself
        # (a log rate, say): y's first is NA only with a weight of 0, which the fit refuses
        # otherwise. Inline, and .subset2(), whose `$` would look for a method first: the cost
        # shows on a short fit.
        if (!(y[[1L]] <= 0 && (is.null(weight) || weight[[1L]] > 0)) &&
            min(.subset2(fit, "values")) <= 0) warn_not_positive(call, fit)
        return(fit)
      }
      if (!is.null(fit))
        library_failure(call, fit, "TavrelFit1", list(y = y, weight = weight), c("raw", "weight"))
    }
    return(gaussian_graduation(call, y, weight, order, h, criterion, v, r, table, tweight, factor,
                               threads))
  }
  if (missing(y)) fail(call, "y is missing: name the column of the values")
  columns <- from_data(call, data, list(y = substitute(y), weight = substitute(weight),
                                        table = substitute(table), tweight = substitute(tweight)),
                       parent.frame())
  if (is.null(columns$weight)) columns$weight <- rep(1, nrow(data))
  long <- data_cells(call, data, columns, list(y = NA, weight = 0, table = NA, tweight = 0), age,
                     year)
  cells <- long$columns
  gaussian_graduation(call, cells$y, cells$weight, order, h, criterion, v, r, cells$table,
                      cells$tweight, factor, threads, long$filled, age)
}

# graduate() with every argument checked, the data's gaps filled; long: the cells that long data
# had no row for (NULL: none), label the name of the ages' column of long data.
gaussian_graduation <- function(call, y, weight, order, h, criterion, v, r, table, tweight, factor,
                                threads = 1L, long = NULL, label = NULL) {
  y <- observations(call, "y", y)
  weight <- if (is.null(weight)) array_like(rep(1, length(y)), y) else
    alike(call, "weight", weight, y, "y")
  factor <- if (is.numeric(factor) && length(factor) == 1L && !is.na(factor) && factor == 0) 0 else
    blend(call, factor)
  if (factor != 0 && (is.null(table) || is.null(tweight)))
    fail(call, "factor is ", factor, ": it needs both table and tweight, and ",
         if (is.null(table)) "table" else "tweight", " is missing")
  if (!is.null(table)) table <- alike(call, "table", table, y, "y")
  if (!is.null(tweight)) tweight <- alike(call, "tweight", tweight, y, "y")
  gaps <- if (!has_gaps(y, long)) list() else
    gapped(call, list(y = y, weight = weight, table = table, tweight = tweight),
           list(y = NA, weight = 0, table = NA, tweight = 0), "weight 0", long)
  if (!is.null(gaps$filled)) {
    y <- gaps$cells$y
    weight <- gaps$cells$weight
    table <- gaps$cells$table
    tweight <- gaps$cells$tweight
  }
  model <- gaussian_model(call, y, order, h, v, r, criterion, factor, threads)
  if (!is.null(label) && is.null(dim(y))) model$label <- label
  out <- gaussian_fit(call, model, y, weight, tweight, table)
  fit <- .Call(C_tavrel_graduation, call, model, out, y, weight, table, tweight, gaps$filled, FALSE)
  warn_not_positive(call, fit)
  fit
}

# The warning of graduated values at or below 0 from observed values all above 0 (rates on unit
# weights, say), naming the cells by their labels (whole numbers as runs) or positions.
warn_not_positive <- function(call, x) {
  text <- not_positive_text(x)
  if (!is.null(text)) warning(simpleWarning(text, call))
}

# Its text, also a note of summary(); NULL when there is nothing to say.
not_positive_text <- function(x) {
  if (is_counts(x) || min(x$values) > 0) return(NULL)
  observed <- x$y[x$weight > 0]
  if (!length(observed) || !(min(observed) > 0)) return(NULL)
  found <- x$values <= 0
  grid <- is_grid(x)
  where <- character()
  for (k in seq_len(if (grid) 2L else 1L)) {
    lines <- if (!grid) found else if (k == 1L) rowSums(found) > 0 else colSums(found) > 0
    labels <- direction_labels(x, k)[lines]
    labelled <- !is.null(if (grid) dimnames(x$values)[[k]] else names(x$values))
    word <- if (labelled) direction_names(x)[k] else if (grid) c("rows", "columns")[k] else
      "positions"
    text <- if (is.numeric(labels)) runs(labels) else encodeString(labels, quote = "\"")
    if (length(text) > 8L) text <- c(text[1:8], "...")
    where <- c(where, paste(word, paste(text, collapse = ", ")))
  }
  count <- sum(found)
  paste0(count, " graduated value", if (count > 1) "s are" else " is", " at or below 0 (at ",
         paste(where, collapse = " and "), "), from observations all above 0: the weights treat ",
         "each value's variance as their inverse, and unit weights say every value is as precise ",
         "as any other; give inverse-variance weights (about E/q for rates q on exposures E) or ",
         "graduate the deaths and exposures with graduate_counts()")
}

# The columns of data as the cells of a graduation, labelled by age (and year).
data_cells <- function(call, data, columns, fill, age, year) {
  ages <- key_column(call, data, "age", age)
  years <- key_column(call, data, "year", year)
  if (!is.null(years) && is.null(ages)) fail(call, "year = needs age =, the column of the ages")
  long_cells(call, columns, fill, ages, years, age, year)
}


# What a Gaussian graduation is given besides its data, checked: orders, smoothings, trends and
# the criterion, each per direction on a matrix, and the threads of a matrix's solves (kept for
# a sequence too, which is solved on the calling thread).
gaussian_model <- function(call, y, order, h, v, r, criterion, factor = 0, threads = 1L) {
  grid <- !is.null(dim(y))
  if (!grid && !is.null(v))
    fail(call, "v is ", shown(v), ": v is the smoothing down the columns of a matrix, and y is a ",
         "vector")
  # The common scalars are taken as they are; the checks that name what is wrong run otherwise.
  plain <- !grid && is.numeric(r) && length(r) == 1L && !is.na(r) && r == 0
  list(grid = grid,
       order = if (!grid && is.numeric(order) && length(order) == 1L && !is.na(order) &&
                   order %in% 1:4 && length(y) > 2 * order) as.integer(order) else orders(call, order, y),
       h = if (is.null(h)) 0 else smoothing(call, "h", h),
       v = if (!grid || is.null(v)) 0 else smoothing(call, "v", v),
       r = if (plain) 0 else trends(call, r, grid),
       criterion = if (is.character(criterion) && length(criterion) == 1L && !is.na(criterion) &&
                       criterion == "reml") the$reml else criterion_code(call, criterion),
       chosen = c(h = is.null(h), v = grid && is.null(v)),
       factor = factor,
       threads = thread_count(call, threads))
}

# TavrelFit1 (called here) or TavrelFit2 on the model's settings; stops on a failure.
gaussian_fit <- function(call, model, y, weight, tweight, table, h = model$h, v = model$v,
                         uncertainty = TRUE) {
  if (model$factor == 0) tweight <- table <- NULL  # read only when blended
  out <- if (model$grid) fit_grid(model, y, weight, tweight, table, h, v, uncertainty) else
    .Call(C_tavrel_fit1, length(y), model$order, model$criterion, h, model$r, model$factor, y,
          weight, tweight, table, uncertainty)
  if (out$code != 0L)
    library_failure(call, out, if (model$grid) "TavrelFit2" else "TavrelFit1",
                    list(y = y, weight = weight, tweight = tweight, table = table),
                    c("raw", "weight", "tweight", "table"))
  out
}
