# Arguments checked and converted before a call, each error naming the argument and raised in the
# caller's call: the scalars (orders, smoothings, criterion, trends, iteration settings) here; the
# elements of the data by the library itself, whose message is then told in R's terms (errors.R).

# An error of class tavrel_error raised in call; function and code are the library's for its
# errors, NA for R's own checks.
fail <- function(call, ..., fn = NA_character_, code = NA_integer_) {
  stop(structure(class = c("tavrel_error", "error", "condition"),
                 list(message = paste0(...), call = call, "function" = fn, code = code)))
}

# value as a text for a message: a number as R prints it, a string in quotes, a vector shortened.
shown <- function(value) {
  if (is.null(value)) return("NULL")
  if (is.character(value)) value <- encodeString(value, quote = "\"")
  if (is.function(value)) return("a function")
  text <- if (is.atomic(value)) format(value, digits = 15) else class(value)[1L]
  if (length(text) > 4L) text <- c(text[1:3], "...")
  if (length(text) == 1L) text else paste0("c(", paste(text, collapse = ", "), ")")
}

is_number <- function(x) is.numeric(x) && !is.object(x) && length(x) == 1L

# A whole number that fits the 32-bit arguments, as an integer.
whole <- function(call, name, value) {
  if (!is_number(value) || is.na(value) || value != trunc(value) || abs(value) > 2147483647)
    fail(call, name, " is ", shown(value), ": it must be a whole number")
  as.integer(value)
}

# A real number (NaN and infinities are left to the library or to the caller's checks).
number <- function(call, name, value) {
  if (!is_number(value)) fail(call, name, " is ", shown(value), ": it must be one number")
  as.double(value)
}

# The criterion by its name, in any case, as the library's code.
criterion_code <- function(call, criterion) {
  code <- if (is.character(criterion) && length(criterion) == 1L)
    the$criteria[tolower(criterion)] else NA
  if (is.na(code))
    fail(call, "criterion is ", shown(criterion),
         ": it must be one of \"reml\", \"gcv\", \"aic\" or \"bic\"")
  as.integer(code)
}

# 0 for NULL, which the library takes as "choose it"; a given smoothing above 0 and finite.
smoothing <- function(call, name, value) {
  if (is.null(value)) return(0)
  if (!is_number(value) || !isTRUE(value > 0 && value < Inf))  # NA fails
    fail(call, name, " is ", shown(value), ": a given smoothing must be a number above 0 and ",
         "finite; ", name, " = NULL chooses it")
  as.double(value)
}

# The orders (or trends) of a model: one value in one dimension; in two, one for both directions
# or two, c(h = , v = ) by name or in that order, h for the rows' direction (across the columns)
# and v for the columns'.
per_direction <- function(call, name, value, grid) {
  if (!grid) {
    if (length(value) != 1L)
      fail(call, name, " is ", shown(value), ": a sequence takes one ", name)
    return(value)
  }
  if (length(value) == 1L) return(c(h = value, v = value))
  if (length(value) != 2L)
    fail(call, name, " is ", shown(value), ": a matrix takes one ", name,
         " for both directions or two, c(h = , v = )")
  labels <- names(value)
  if (!is.null(labels)) {
    if (!setequal(labels, c("h", "v")))
      fail(call, name, " has the names ", shown(labels), ": they must be \"h\" and \"v\"")
    value <- value[c("h", "v")]
  }
  c(h = value[[1L]], v = value[[2L]])
}

# The order(s), each 1 to 4, and enough values for them in each direction.
orders <- function(call, order, y) {
  grid <- !is.null(dim(y))
  if (!grid && is_number(order) && order %in% 1:4 && length(y) >= 2 * order + 1) return(as.integer(order))
  order <- per_direction(call, "order", order, grid)
  if (!is.numeric(order) || anyNA(order) || any(order != trunc(order)))
    fail(call, "order is ", shown(order), ": it must be a whole number")
  if (any(order < 1 | order > 4))
    fail(call, "order is ", shown(order), ": an order must be 1, 2, 3 or 4")
  out <- as.integer(order)
  names(out) <- names(order)
  if (!grid) {
    if (length(y) < 2L * out + 1L)
      fail(call, "order ", out, " needs at least ", 2L * out + 1L, " values, and there are ",
           length(y))
  } else {
    d <- dim(y)
    if (d[2L] < 2L * out[["h"]] + 1L || d[1L] < 2L * out[["v"]] + 1L)
      fail(call, "a matrix of ", d[1L], " rows and ", d[2L], " columns is too small for order ",
           shown(out), ": h's order needs at least 2*order + 1 columns, v's as many rows")
  }
  out
}

# The trend(s), finite.
trends <- function(call, r, grid) {
  if (!grid && is_number(r) && is.finite(r)) return(as.double(r))
  r <- per_direction(call, "r", r, grid)
  if (!is.numeric(r) || any(!is.finite(r)))
    fail(call, "r is ", shown(r), ": a trend must be a finite number")
  out <- as.double(r)
  names(out) <- names(r)
  out
}

# The iterations of the counts model: tol in [0, 1), maxit a whole number, 0 or more.
iteration <- function(call, tol, maxit) {
  tol <- number(call, "tol", tol)
  if (!isTRUE(tol >= 0 && tol < 1)) fail(call, "tol is ", shown(tol), ": it must be in [0, 1)")
  maxit <- whole(call, "maxit", maxit)
  if (maxit < 0L) fail(call, "maxit is ", maxit, ": it must be 0 or more")
  list(tol = tol, maxit = maxit)
}

# The threads of a call: a whole number, 0 (one a processor) or more.
thread_count <- function(call, threads) {
  if (identical(threads, 1)) return(1L)
  threads <- whole(call, "threads", threads)
  if (threads < 0L) fail(call, "threads is ", threads, ": it must be 0 (one a processor) or more")
  threads
}

# overdispersion: TRUE or FALSE.
overdispersion_flag <- function(call, overdispersion) {
  if (!(isTRUE(overdispersion) || isFALSE(overdispersion)))
    fail(call, "overdispersion is ", shown(overdispersion), ": it must be TRUE (a dispersion ",
         "estimated from the data) or FALSE (the Poisson variance)")
  isTRUE(overdispersion)
}

# factor in [0, 1].
blend <- function(call, factor) {
  factor <- number(call, "factor", factor)
  if (!isTRUE(factor >= 0 && factor <= 1))
    fail(call, "factor is ", shown(factor), ": it must be in [0, 1]")
  factor
}
