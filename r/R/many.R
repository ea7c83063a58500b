#' Graduate many series at once
#'
#' Graduates every group of a long data frame (a row per group and age) as its own series, in
#' one call of the fit library on a pool of threads. Every group gets the bits that
#' [graduate()] (or [graduate_counts()]) gives on that group alone, whatever the number of
#' threads.
#'
#' Ages are whole numbers and need not be consecutive within a group: an age between a group's
#' first and last that the data lack enters as missing (weight 0; deaths and exposure 0), and
#' comes back graduated in a row with `filled` true. An age twice in a group, a missing key or age
#' and an age that is not whole are errors.
#'
#' @param data a data frame with a row per group and age.
#' @param by the names of the key columns: each combination of their values is a series.
#' @param age the name of the age column.
#' @param value,weight for the Gaussian model of [graduate()], the names of the columns of the
#'   values and of their weights (ones when `weight` is `NULL`).
#' @param deaths,exposure for the Poisson model of [graduate_counts()], the names of the columns
#'   of the deaths and exposures.
#' @param order,criterion,r,factor,tol,maxit as in [graduate()] and [graduate_counts()], shared by
#'   every group (`factor` for the Gaussian model, `tol` and `maxit` for the counts).
#' @param h `NULL` to choose every group's smoothing by `criterion`; a number, fixed for every
#'   group; or a data frame with the key columns and a column `h` (as the result has them), `NA`
#'   to choose that group's, in which every group of `data` must be found (others are ignored), so
#'   that the smoothings of an earlier result can be given again; with one key column, a vector
#'   of smoothings named by its values will do.
#' @param table,tweight for the Gaussian model, the names of the columns of a standard table and
#'   its weights.
#' @param errors `"stop"`: the first failed group, in key order, stops with the error that
#'   [graduate()] (or [graduate_counts()]) gives on it, its message opening with the group;
#'   `"keep"`: every group comes back, a failed one with `NA` values, with the columns `code`
#'   (the library's code, 0 for success) and `error` (its message, `""` for success).
#' @param threads the threads to run on, 0 for one a processor.
#' @param overdispersion for the counts model, as in [graduate_counts()]: `TRUE` estimates each
#'   group's dispersion, which scales its standard errors and its criteria.
#' @return A data frame, a row per group and age in key order and then age order: the key
#'   columns; the age column; `filled`; `graduated` (for counts `log(mu)`); `rate` (counts only:
#'   `mu`); `std_error`; `edf`; and each group's `h` (given or chosen) and diagnosis on each of its
#'   rows: `dev`, `pen`, `total_edf`, `n_pos`, `aic`, `bic`, `gcv`, `reml`, `evaluations`,
#'   `at_bound`, and for counts `iterations`, `all_iterations` and `dispersion` (the group's
#'   estimated phi; 1 with `overdispersion = FALSE`).
#' @examples
#' us <- subset(us_mortality, year >= 2010 & age <= 100)
#' us$exposure <- round(1e5 * exp(-us$age / 40))
#' us$deaths <- round(us$exposure * us$q)
#' all <- graduate_many(us, c("sex", "year"), deaths = "deaths", exposure = "exposure")
#' head(all)
#' unique(all[c("sex", "year", "h")])
#'
#' # The same smoothings again, now given: the same bits
#' again <- graduate_many(us, c("sex", "year"), deaths = "deaths", exposure = "exposure",
#'                        h = unique(all[c("sex", "year", "h")]))
#' identical(again$graduated, all$graduated)
#' @export
graduate_many <- function(data, by, age = "age", value = NULL, weight = NULL, deaths = NULL,
                          exposure = NULL, order = 2, h = NULL, criterion = "reml", r = 0,
                          table = NULL, tweight = NULL, factor = 0, tol = 1e-12, maxit = 100,
                          errors = c("stop", "keep"), threads = 0, overdispersion = FALSE) {
  call <- sys.call()
  if (!is.data.frame(data)) fail(call, "data must be a data frame, not ", class(data)[1L])
  roles <- many_roles(call, data, by, age, value, weight, deaths, exposure, table, tweight)
  counts <- roles$counts
  errors <- if (identical(errors, c("stop", "keep"))) "stop" else errors
  if (!is.character(errors) || length(errors) != 1L || !errors %in% c("stop", "keep"))
    fail(call, "errors is ", shown(errors), ": it must be \"stop\" or \"keep\"")
  order <- whole(call, "order", order)
  chosen <- criterion_code(call, criterion)
  r <- number(call, "r", r)
  factor <- if (counts) 0 else blend(call, factor)
  settings <- if (counts) iteration(call, tol, maxit) else list(tol = 0, maxit = 0L)
  threads <- thread_count(call, threads)
  overdispersion <- overdispersion_flag(call, overdispersion)
  if (overdispersion && !counts)
    fail(call, "overdispersion = TRUE estimates the dispersion of counts (deaths = and exposure =); ",
         "the weights of value = are inverse variances")
  if (factor != 0 && (is.null(table) || is.null(tweight)))
    fail(call, "factor is ", factor, ": it needs both table = and tweight =, the columns of the table")

  layout <- many_layout(call, data, by, age)
  total <- layout$start[length(layout$start)]
  spread <- function(column, fill) {
    if (is.null(column)) return(NULL)
    x <- observations(call, paste0("data[[", encodeString(column, quote = "\""), "]]"), data[[column]])
    out <- rep(fill, total)
    out[layout$position] <- as.vector(x)[layout$order]
    out
  }
  raw <- spread(if (counts) deaths else value, if (counts) 0 else NA)
  w <- if (is.null(if (counts) exposure else weight)) {
    out <- rep(0, total)
    out[layout$position] <- 1
    out
  } else spread(if (counts) exposure else weight, 0)
  tables <- if (factor != 0) list(table = spread(table, NA), tweight = spread(tweight, 0)) else
    list(table = NULL, tweight = NULL)
  smoothings <- many_smoothings(call, h, layout$keys, by)

  k <- the$k
  out <- fit_many(layout$start, as.integer(if (counts) k$TAVREL_FIT_POISSON else k$TAVREL_FIT_GAUSSIAN),
                  order, chosen, r, factor, settings$tol, settings$maxit, threads, smoothings, raw, w,
                  tables$tweight, tables$table, dispersion = as.integer(overdispersion))
  if (!out$code %in% c(k$TAVREL_FIT_OK, k$TAVREL_FIT_SERIES_FAILED))
    library_failure(call, out, "TavrelFitMany", list(), character())
  groups <- nrow(layout$keys)
  diag <- matrix(out$diag, nrow = k$TAVREL_FIT_DIAG_SIZE)
  messages <- character(groups)
  for (s in which(out$codes != 0L)) {
    # The group alone, by the function that graduates one series: the same bits when the batch
    # only lacked storage, and otherwise the error that it gives.
    a <- layout$start[s] + 1L
    b <- layout$start[s + 1L]
    ages <- layout$first[s] + seq_len(b - a + 1L) - 1
    alone <- function(x) if (is.null(x)) NULL else stats::setNames(x[a:b], ages)
    given <- if (is.null(smoothings) || smoothings[s] == 0) NULL else smoothings[s]
    one <- tryCatch(suppressWarnings(if (counts)
      graduate_counts(alone(raw), alone(w), order, given, criterion, r = r, tol = settings$tol,
                      maxit = settings$maxit, overdispersion = overdispersion)
      else graduate(alone(raw), alone(w), order, given, criterion, r = r, table = alone(tables$table),
                    tweight = alone(tables$tweight), factor = factor)),
      tavrel_error = function(e) e)
    if (inherits(one, "tavrel_error")) {
      where <- group_text(layout$keys[s, , drop = FALSE])
      if (errors == "stop")
        fail(call, where, ": ", conditionMessage(one), fn = one[["function"]], code = one$code)
      out$codes[s] <- if (is.na(one$code)) out$codes[s] else one$code
      messages[s] <- paste0(where, ": ", conditionMessage(one))
      out$values[a:b] <- out$se[a:b] <- out$edf[a:b] <- NA
      diag[, s] <- NA
    } else {
      out$codes[s] <- 0L
      out$values[a:b] <- one$values
      out$se[a:b] <- one$std_errors
      out$edf[a:b] <- one$edf
      diag[the$h, s] <- one$h
      d <- unlist(one$diagnosis)
      diag[c(the$diagnosis, if (counts) c(the$iterations, the$dispersion)), s] <- d
    }
  }

  sizes <- diff(layout$start)
  each <- rep(seq_len(groups), sizes)
  result <- unclass(rows_of(layout$keys, each))
  result[[age]] <- as.integer(layout$first[each] + sequence(sizes) - 1)
  result$filled <- !seq_len(total) %in% layout$position
  result$graduated <- out$values
  if (counts) result$rate <- exp(out$values)
  result$std_error <- out$se
  result$edf <- out$edf
  result$h <- diag[the$h, each]
  columns <- c(dev = "dev", pen = "pen", total_edf = "edf", n_pos = "n_pos", aic = "aic",
               bic = "bic", gcv = "gcv", reml = "reml", evaluations = "evaluations",
               at_bound = "at_bound")
  for (name in names(columns)) {
    x <- diag[the$diagnosis[[columns[[name]]]], each]
    result[[name]] <- if (name %in% c("n_pos", "evaluations", "at_bound")) as.integer(x) else x
  }
  if (counts) {
    for (name in names(the$iterations)) result[[name]] <- as.integer(diag[the$iterations[[name]], each])
    result$dispersion <- diag[the$dispersion, each]
  }
  if (errors == "keep") {
    result$code <- out$codes[each]
    result$error <- messages[each]
  }
  structure(result, class = "data.frame", row.names = c(NA_integer_, -length(each)))
}

# The rows at of a data frame, the columns kept as they are (factors too), the row names 1, 2,
# ...: `[.data.frame` would make the old row names unique, which costs more than the rest.
rows_of <- function(frame, at) {
  structure(lapply(unclass(frame), function(column) column[at]), names = names(frame),
            class = "data.frame", row.names = c(NA_integer_, -length(at)))
}

# The model and the columns of each role, every one a column of data, none named twice.
many_roles <- function(call, data, by, age, value, weight, deaths, exposure, table, tweight) {
  gaussian <- !is.null(value) || !is.null(weight)
  counts <- !is.null(deaths) || !is.null(exposure)
  if (gaussian && counts)
    fail(call, "graduate_many takes value = and weight = (the model of graduate()) or deaths = and ",
         "exposure = (that of graduate_counts()), not both")
  if (!gaussian && !counts)
    fail(call, "graduate_many needs value = (and weight =) or deaths = and exposure =: the columns ",
         "to graduate")
  if (gaussian && is.null(value)) fail(call, "value = is missing: the column of the values to graduate")
  if (counts && (is.null(deaths) || is.null(exposure)))
    fail(call, "deaths = and exposure = name the columns of the counts, and ",
         if (is.null(deaths)) "deaths" else "exposure", " = is missing")
  if (counts && (!is.null(table) || !is.null(tweight)))
    fail(call, "table = and tweight = blend the model of graduate() with a table; the counts have none")
  if (!is.character(by) || !length(by) || anyNA(by))
    fail(call, "by is ", shown(by), ": it must name the key columns")
  named <- c(by = list(by), age = list(age), value = list(value), weight = list(weight),
             deaths = list(deaths), exposure = list(exposure), table = list(table),
             tweight = list(tweight))
  for (role in names(named)) {
    column <- named[[role]]
    if (is.null(column)) next
    if (!is.character(column) || (role != "by" && length(column) != 1L))
      fail(call, role, " is ", shown(column), ": it must be the name of a column of data")
    missing <- setdiff(column, names(data))
    if (length(missing))
      fail(call, role, " = ", encodeString(missing[1L], quote = "\""), ": data has no such column; ",
           "its columns are ", paste(encodeString(names(data), quote = "\""), collapse = ", "))
  }
  taken <- unlist(named, use.names = FALSE)
  if (anyDuplicated(taken))
    fail(call, "each column has one role, and ", encodeString(taken[anyDuplicated(taken)], quote = "\""),
         " is named twice")
  own <- c("filled", "graduated", "rate", "std_error", "edf", "h", "dev", "pen", "total_edf",
           "n_pos", "aic", "bic", "gcv", "reml", "evaluations", "at_bound", "iterations",
           "all_iterations", "dispersion", "code", "error")
  clash <- intersect(c(by, age), own)
  if (length(clash))
    fail(call, "the column ", encodeString(clash[1L], quote = "\""), " would clash with the ",
         "result's own: rename it")
  list(counts = counts)
}

# The groups in key order and their cells laid end to end: keys (a data frame, a row a group),
# order (the rows of data sorted), position (each sorted row's cell, 1-based), start (the k + 1
# offsets, integers) and first (each group's first age).
many_layout <- function(call, data, by, age) {
  for (b in by) {
    missing <- which(is.na(data[[b]]))
    if (length(missing))
      fail(call, "data[[", encodeString(b, quote = "\""), "]] is missing at row ", missing[1L],
           ": every row needs its keys")
  }
  ages <- data[[age]]
  bad <- which(!is.finite(ages) | ages != trunc(ages) | abs(ages) >= 2^31)
  if (!is.numeric(ages) || length(bad))
    fail(call, "data[[", encodeString(age, quote = "\""), "]] is ", shown(ages[bad[1L]]),
         " at row ", bad[1L], ": ages must be whole numbers")
  n <- nrow(data)
  o <- do.call(order, c(unname(as.list(data[by])), list(ages)))
  sorted <- rows_of(data[by], o)
  a <- as.numeric(ages[o])
  change <- rep(n > 0, n)
  if (n > 1L) {
    change[-1L] <- FALSE
    for (b in by) {
      key <- sorted[[b]]
      change[-1L] <- change[-1L] | key[-1L] != key[-n]
    }
  }
  group <- cumsum(change)
  twice <- which(!change[-1L] & diff(a) == 0)
  if (length(twice)) {
    i <- twice[1L]
    fail(call, group_text(sorted[i, , drop = FALSE]), " has ", age, " ", a[i], " twice, at rows ",
         o[i], " and ", o[i + 1L])
  }
  head <- which(change)
  first <- a[head]
  last <- a[c(head[-1L] - 1L, n)[seq_along(head)]]
  start <- c(0, cumsum(last - first + 1))
  if (start[length(start)] > 2147483647)
    fail(call, "the groups span ", format(start[length(start)], big.mark = ","), " ages from their ",
         "first to their last, more than the 2,147,483,647 that one batch holds")
  keys <- rows_of(sorted, head)
  list(keys = keys, order = o, position = start[group] + a - first[group] + 1, start = as.integer(start),
       first = first)
}

# "group sex = "male", year = 1950"
group_text <- function(key) {
  values <- vapply(names(key), function(b) {
    v <- key[[b]]
    if (is.factor(v)) v <- as.character(v)
    if (is.character(v)) encodeString(v, quote = "\"") else format(v)
  }, "")
  paste0("group ", paste(names(key), "=", values, collapse = ", "))
}

# The smoothing of each group (0: chosen), or NULL when every one is chosen.
many_smoothings <- function(call, h, keys, by) {
  if (is.null(h)) return(NULL)
  groups <- nrow(keys)
  if (is_number(h)) return(rep(smoothing(call, "h", h), groups))
  if (is.numeric(h) && !is.null(names(h)) && length(by) == 1L)
    h <- stats::setNames(data.frame(names(h), unname(h)), c(by, "h"))
  if (!is.data.frame(h) || !all(c(by, "h") %in% names(h)))
    fail(call, "h must be NULL, a number, or a data frame with the key columns ",
         paste(encodeString(by, quote = "\""), collapse = ", "), " and a column \"h\"")
  text <- function(frame) do.call(paste, c(lapply(by, function(b) as.character(frame[[b]])), sep = "\r"))
  at <- match(text(keys), text(h))
  if (anyNA(at))
    fail(call, "h has no row for ", group_text(keys[which(is.na(at))[1L], , drop = FALSE]),
         ": a data frame of smoothings gives every group its own, NA to choose it")
  given <- h$h[at]
  vapply(seq_len(groups), function(s) if (is.na(given[s])) 0 else
    smoothing(call, paste0("h of ", group_text(keys[s, , drop = FALSE])), given[s]), 0)
}
