#' Graduated values at other ages (and years), beyond the data
#'
#' The graduation at the result's smoothing over the cells asked for. Cells beyond the data are
#' missing cells of the same system (weight 0; for counts exposure 0): the data are graduated
#' once more at the smoothing that was chosen or given, now fixed, over the cells from the first
#' to the last of data and newdata together, and the values beyond the data are the
#' extrapolation of the differences, whose standard errors widen with the distance. When every
#' cell asked for is within the data, they are the result's own values. In one dimension the
#' values at the data's ages stay the fit's, to rounding; on a matrix the penalty of the new
#' cells reaches the data's cells a little.
#'
#' @param object a result of [graduate()] or [graduate_counts()], its labels whole numbers (ages,
#'   years); an unlabelled sequence is labelled 1, 2, ....
#' @param newdata the cells: for a sequence a vector of ages (whole numbers) or a data frame with
#'   the column of the ages; for a matrix a list of the ages and the years (by the dimension
#'   names, or rows then columns), which gives the matrix of every age by every year, or a data
#'   frame with the two columns, one cell a row. `NULL`: the data's cells. Every cell from the
#'   first of the data's and newdata to the last is graduated: above a million of them and a
#'   hundred times the labels, the call is refused.
#' @param type `"link"`: the graduated values (for counts `log(mu)`); `"response"`: for counts
#'   the rates `mu` (for [graduate()] the same as `"link"`).
#' @param se.fit whether to give the standard errors too (of the rates, by the delta method
#'   `mu * se`, for `type = "response"` of counts).
#' @param interval `"confidence"` for the pointwise band at `level` (for counts' rates
#'   `exp(log(mu) -+ z se)`).
#' @param level the level of the band.
#' @param ... unused.
#' @return The values, named by the cells (a matrix for a list of ages and years); with
#'   `se.fit = TRUE` a list of `fit` and `se.fit`; with `interval = "confidence"` the columns (or
#'   list elements) `fit`, `lwr` and `upr`.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 95)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)
#' predict(fit, newdata = 93:105, type = "response", interval = "confidence")
#' predict(fit, newdata = 93:105, se.fit = TRUE)$se.fit    # wider beyond age 95
#' @export
predict.tavrel_graduation <- function(object, newdata = NULL, type = c("link", "response"),
                                      se.fit = FALSE, interval = c("none", "confidence"),
                                      level = 0.95, ...) {
  call <- sys.call()
  type <- match.arg(type)
  interval <- match.arg(interval)
  z <- band_quantile(call, level)
  if (is.null(newdata)) {
    fit <- object$values
    se <- object$std_errors
  } else {
    at <- prediction_cells(call, object, newdata)
    cells <- result_over(call, object, at$span)
    pick <- function(a) {
      if (is.null(at$pairs)) {
        if (is_grid(object)) {
          out <- a[at$index[[1L]], at$index[[2L]], drop = FALSE]
          dimnames(out) <- at$labels
          out
        } else {
          out <- a[at$index[[1L]]]
          names(out) <- at$labels[[1L]]
          out
        }
      } else {
        out <- a[cbind(at$index[[1L]], at$index[[2L]])]
        names(out) <- paste(at$labels[[1L]], at$labels[[2L]], sep = ":")
        out
      }
    }
    fit <- pick(cells$values)
    se <- pick(cells$std_errors)
  }
  lower <- fit - z * se
  upper <- fit + z * se
  if (type == "response" && is_counts(object)) {
    fit <- exp(fit)
    se <- fit * se
    lower <- exp(lower)
    upper <- exp(upper)
  }
  if (interval == "confidence") {
    fit <- if (is.matrix(fit)) list(fit = fit, lwr = lower, upr = upper) else
      cbind(fit = fit, lwr = lower, upr = upper)
  }
  if (se.fit) list(fit = fit, se.fit = se) else fit
}

# The cells of newdata: for each direction the span of labels from the first of the data and the
# new cells to the last, the new cells' positions in it and their labels; pairs when the cells
# are the rows of a data frame (of a matrix's two directions), not every combination.
prediction_cells <- function(call, x, newdata) {
  grid <- is_grid(x)
  names <- direction_names(x)
  k <- if (grid) 2L else 1L
  known <- lapply(seq_len(k), function(j) direction_labels(x, j))
  if (!all(vapply(known, is.numeric, TRUE)))
    fail(call, "predict() with newdata needs the values labelled by whole numbers (ages",
         if (grid) " and years", "): these are labelled ", shown(known[[1L]]))
  if (is.data.frame(newdata)) {
    missing <- setdiff(names, names(newdata))
    if (length(missing))
      fail(call, "newdata has no column ", encodeString(missing[1L], quote = "\""), "; its columns ",
           "are ", paste(encodeString(names(newdata), quote = "\""), collapse = ", "))
    wanted <- lapply(names, function(n) newdata[[n]])
    pairs <- grid
  } else if (grid) {
    if (!is.list(newdata) || length(newdata) != 2L)
      fail(call, "newdata for a matrix is a list of the ", names[1L], "s and the ", names[2L],
           "s, or a data frame with the two columns")
    wanted <- if (!is.null(names(newdata)) && all(names %in% names(newdata))) newdata[names] else
      unname(newdata)
    pairs <- FALSE
  } else {
    wanted <- list(newdata)
    pairs <- FALSE
  }
  for (j in seq_len(k)) {
    w <- wanted[[j]]
    if (!is.numeric(w) || !length(w) || anyNA(w) || any(w != trunc(w)))
      fail(call, "newdata's ", names[j], "s are ", shown(w), ": they must be whole numbers")
  }
  span <- index <- labels <- vector("list", k)
  for (j in seq_len(k)) {
    span[[j]] <- label_span(call, paste0(names[j], "s"), known[[j]], wanted[[j]])
    index[[j]] <- match(wanted[[j]], span[[j]])
    labels[[j]] <- format(wanted[[j]], scientific = FALSE, trim = TRUE)
  }
  names(labels) <- names
  list(span = span, index = index, labels = labels, pairs = if (pairs) TRUE)
}

# The labels from the first of known and wanted (whole numbers) to the last, every cell between
# them graduated; refused when they are many more than the labels (the Python package's limits).
label_span <- function(call, what, known, wanted) {
  lo <- min(known, wanted)
  hi <- max(known, wanted)
  count <- hi - lo + 1
  present <- length(known) + length(wanted)
  if (count > 1e6 && count > 100 * present)
    fail(call, "the ", what, " run from ", format(lo, scientific = FALSE), " to ",
         format(hi, scientific = FALSE), ", ", format(count, big.mark = ","), " cells for ",
         present, " labels: every cell between is graduated, and this many are not ", what)
  seq(lo, hi)
}

# The result over the spans of labels (one a direction): the result itself where the spans are
# the data's, else its data graduated at its smoothing, fixed, over the spans, the cells beyond
# the data missing (weight 0; for counts exposure 0): a result of the same kind, labelled by the
# spans, whose diagnosis is that of the fit over them.
result_over <- function(call, x, span) {
  grid <- is_grid(x)
  known <- lapply(seq_along(span), function(j) direction_labels(x, j))
  if (all(mapply(function(a, b) length(a) == length(b) && all(a == b), known, span)))
    return(x)
  at <- mapply(match, known, span, SIMPLIFY = FALSE)
  labels <- lapply(span, format, scientific = FALSE, trim = TRUE)
  if (grid) names(labels) <- direction_names(x)
  widen <- function(a, fill) {
    if (is.null(a)) return(NULL)
    if (!grid) {
      out <- rep(fill, length(span[[1L]]))
      out[at[[1L]]] <- a
      names(out) <- labels[[1L]]
    } else {
      out <- matrix(fill, length(span[[1L]]), length(span[[2L]]), dimnames = labels)
      out[at[[1L]], at[[2L]]] <- a
    }
    out
  }
  v <- if (grid) x$v else 0
  filled <- widen(x$filled, FALSE)
  # A refusal of the refit (a smoothing too large for the longer system, say) says what was refit.
  over <- function(e) {
    where <- paste0(direction_names(x), "s ", vapply(span, span_text, ""), collapse = " by ")
    fail(call, "the graduation at the result's smoothing over ", where, " fails: ",
         conditionMessage(e), fn = e[["function"]], code = e$code)
  }
  if (is_grouped(x)) return(grouped_over(call, x, span, over))
  if (is_counts(x)) {
    deaths <- widen(x$deaths, 0)
    exposure <- widen(x$exposure, 0)
    out <- tryCatch(counts_fit(call, x$model, deaths, exposure, h = x$h, v = v),
                    tavrel_error = over)
    .Call(C_tavrel_graduation, x$call, x$model, out, deaths, exposure, NULL, NULL, filled, TRUE)
  } else {
    y <- widen(x$y, NA_real_)
    weight <- widen(x$weight, 0)
    table <- widen(x$table, NA_real_)
    tweight <- widen(x$tweight, 0)
    out <- tryCatch(gaussian_fit(call, x$model, y, weight, tweight, table, h = x$h, v = v),
                    tavrel_error = over)
    .Call(C_tavrel_graduation, x$call, x$model, out, y, weight, table, tweight, filled, FALSE)
  }
}

# The result over its cells and the ages (and years) given, from the first of either to the last
# (life_table()'s ages = and years =).
extended <- function(call, x, ages, years) {
  grid <- is_grid(x)
  if (!grid && !is.null(years))
    fail(call, "years is ", shown(years), ": years = extends a matrix of ages by years, and ",
         "object is a sequence")
  given <- list(ages = ages, years = years)[seq_len(if (grid) 2L else 1L)]
  span <- vector("list", length(given))
  for (j in seq_along(given)) {
    known <- direction_labels(x, j)
    if (!is.numeric(known))
      fail(call, names(given)[j], " = adds cells to labels that are whole numbers (", names(given)[j],
           "), and these are ", shown(known))
    w <- given[[j]]
    if (!is.null(w) && (!is.numeric(w) || !length(w) || anyNA(w) || any(w != trunc(w))))
      fail(call, names(given)[j], " is ", shown(w), ": the ", names(given)[j], " must be whole numbers")
    span[[j]] <- label_span(call, names(given)[j], known, w)
  }
  result_over(call, x, span)
}
