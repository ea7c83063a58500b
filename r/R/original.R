#' The four functions of the C library, under their own names
#'
#' `TavrelL1G`, `TavrelL2G`, `SolvEq` and `MortFn` with the arguments of their C declarations
#' (`include/tavrel.h`), for programs that call them from a host program and move to R: each
#' returns what the C function returns and writes, the code (`rc`), the outputs and, for the two
#' graduations, the message that a failure writes, its `C Declare:` block included. Outputs
#' that a failure leaves untouched are `NA`. Grids are `row` x `col`: an R matrix of that shape,
#' or a vector in the C functions' row-major order (element (i, j) at `i*col + j`), and the
#' graduated grid comes back in the same form.
#'
#' [graduate()], [graduate_counts()] and [graduate_many()] are the R interface; these are for
#' the same bits as a host program's calls, code for code.
#'
#' @param n,row,col the number of elements; the rows and columns of a grid.
#' @param order,horder,vorder the orders of the differences (along a sequence; along each grid
#'   row; down each grid column).
#' @param h,v,r,hr,vr the smoothness factors and trends.
#' @param factor the share of the fit given to the table.
#' @param raw,weight,tweight,table the observed values, their weights, the table's weights and
#'   values (`tweight` and `table` read only when `factor` is not 0).
#' @return `TavrelL1G`, `TavrelL2G`: a list of `rc` (the code, 0 for success), `grad` (the
#'   graduated values), `stat` (the five statistics: the objective, the weighted fit, the
#'   smoothness measure along the rows, the one down the columns, the fit to the table) and `msg`
#'   (`""` on success).
#' @examples
#' q <- subset(us_mortality, sex == "male" & year == 2014)$q
#' g <- TavrelL1G(length(q), 3, 10, 0, 0, q, 1 / q)
#' g$rc
#' head(g$grad)
#' TavrelL1G(length(q), 5, 10, 0, 0, q, 1 / q)$msg     # rc 12
#' cat(TavrelL1G(length(q), 5, 10, 0, 0, q, 1 / q)$msg)
#' @name TavrelL1G
#' @export
TavrelL1G <- function(n, order, h, r, factor, raw, weight, tweight = NULL, table = NULL) {
  call <- sys.call()
  n <- whole(call, "n", n)
  a <- host_arrays(call, max(n, 0L), factor, raw, weight, tweight, table)
  out <- .Call(C_tavrel_l1g, n, whole(call, "order", order), number(call, "h", h),
               number(call, "r", r), a$factor, a$raw, a$weight, a$tweight, a$table)
  if (out$code != 0L) out$grad[] <- out$stat[] <- NA
  list(rc = out$code, grad = out$grad, stat = out$stat, msg = out$msg)
}

#' @rdname TavrelL1G
#' @examples
#' # Ages 30-89 by years 2005-2014, an R matrix: the graduated grid comes back as one
#' us <- subset(us_mortality, sex == "female" & year >= 2005 & age >= 30 & age < 90)
#' Q <- matrix(us$q, 60)
#' grid <- TavrelL2G(60, 10, 2, 2, 10, 1, 0, 0, 0, Q, 1 / Q)
#' c(grid$rc, dim(grid$grad))
#' @export
TavrelL2G <- function(row, col, horder, vorder, h, v, hr, vr, factor, raw, weight, tweight = NULL,
                      table = NULL) {
  call <- sys.call()
  row <- whole(call, "row", row)
  col <- whole(call, "col", col)
  m <- if (row > 0L && col > 0L) as.double(row) * col else 0
  grid <- is.matrix(raw)
  # An R matrix, stored by column, as the C grid's row-major order: its transpose.
  major <- function(name, x) {
    if (is.null(x) || !is.matrix(x)) return(x)
    if (!identical(dim(x), c(row, col)))
      fail(call, name, " is a ", nrow(x), " x ", ncol(x), " matrix, and the grid ", row, " x ", col)
    t(x)
  }
  a <- host_arrays(call, m, factor, major("raw", raw), major("weight", weight),
                   major("tweight", tweight), major("table", table))
  out <- .Call(C_tavrel_l2g, row, col, whole(call, "horder", horder), whole(call, "vorder", vorder),
               number(call, "h", h), number(call, "v", v), number(call, "hr", hr),
               number(call, "vr", vr), a$factor, a$raw, a$weight, a$tweight, a$table)
  if (out$code != 0L) out$grad[] <- out$stat[] <- NA
  grad <- if (grid && out$code == 0L) matrix(out$grad, row, col, byrow = TRUE) else
    if (grid) matrix(NA_real_, row, col) else out$grad
  list(rc = out$code, grad = grad, stat = out$stat, msg = out$msg)
}

# The arrays of a graduation as the C function reads them: doubles of m elements each, the table
# ones required when factor is not 0 (a NaN factor reads them too), else left out.
host_arrays <- function(call, m, factor, raw, weight, tweight, table) {
  factor <- number(call, "factor", factor)
  arrays <- list(raw = raw, weight = weight, tweight = tweight, table = table)
  blended <- !isTRUE(factor == 0)
  for (name in names(arrays)) {
    x <- arrays[[name]]
    if (name %in% c("tweight", "table")) {
      if (!blended) {
        arrays[name] <- list(NULL)
        next
      }
      if (is.null(x)) fail(call, "factor is ", factor, ": ", name, " is needed")
    }
    if (!is.numeric(x) || length(x) != m)
      fail(call, name, " must be ", m, " numbers (", if (is.numeric(x)) length(x) else typeof(x), " given)")
    arrays[[name]] <- as.double(x)
  }
  c(arrays, list(factor = factor))
}

#' @rdname TavrelL1G
#' @param a,b `SolvEq`: the `n` x `n` matrix (an R matrix, or a vector in row-major order) and the
#'   right-hand side.
#' @return `SolvEq`: a list of `result` (the largest absolute residual of the solution, or a
#'   negative code: -1 a row of `a` without a non-zero element, -11 to -13 no storage) and `x`.
#' @examples
#' SolvEq(2, matrix(c(4, 1, 1, 3), 2), c(1, 2))
#' @export
SolvEq <- function(n, a, b) {
  call <- sys.call()
  n <- whole(call, "n", n)
  m <- max(n, 0L)
  if (is.matrix(a)) {
    if (!identical(dim(a), c(n, n))) fail(call, "a is ", nrow(a), " x ", ncol(a), ", and n is ", n)
    a <- t(a)
  }
  if (!is.numeric(a) || length(a) != as.double(m) * m)
    fail(call, "a must be ", as.double(m) * m, " numbers (an n x n matrix)")
  if (!is.numeric(b) || length(b) != m) fail(call, "b must be ", m, " numbers")
  out <- .Call(C_tavrel_solv_eq, n, as.double(a), as.double(b))
  if (out$result < 0) out$x[] <- NA
  out
}

#' @rdname TavrelL1G
#' @param dfirst,dlast,ofirst,olast `MortFn`: the first and last data ages, and output ages.
#' @param plow,phigh `MortFn`: the lowest and highest powers of age.
#' @param force,logit `MortFn`: whether to model the force of mortality, and the logit of q.
#' @return `MortFn`: a list of `rc`, `grad` (the fitted rates of the ages `ofirst` to `olast`)
#'   and `stat` (the weighted squared deviations in the transformed scale and of the rates, then
#'   the coefficients of the powers `plow` to `phigh`).
#' @examples
#' q <- exp(-9 + 0.1 * (40:60))              # Gompertz: log q is linear in age
#' MortFn(40, 60, 60, 62, 0, 1, 0, 0, q, rep(1, 21))$stat
#' @export
MortFn <- function(dfirst, dlast, ofirst, olast, plow, phigh, force, logit, raw, weight) {
  call <- sys.call()
  ints <- mapply(function(name, value) whole(call, name, value),
                 c("dfirst", "dlast", "ofirst", "olast", "plow", "phigh"),
                 list(dfirst, dlast, ofirst, olast, plow, phigh))
  ages <- max(as.double(ints[["dlast"]]) - ints[["dfirst"]] + 1, 0)
  for (name in c("raw", "weight")) {
    x <- get(name)
    if (!is.numeric(x) || length(x) != ages)
      fail(call, name, " must be ", ages, " numbers, one a data age")
  }
  flag <- function(name, x) {
    if (!(is.logical(x) || is.numeric(x)) || length(x) != 1L || is.na(x))
      fail(call, name, " must be TRUE or FALSE (or 1 or 0)")
    as.integer(x != 0)
  }
  out <- .Call(C_tavrel_mort_fn, ints[["dfirst"]], ints[["dlast"]], ints[["ofirst"]],
               ints[["olast"]], ints[["plow"]], ints[["phigh"]], flag("force", force),
               flag("logit", logit), as.double(raw), as.double(weight))
  if (out$code != 0L) out$grad[] <- out$stat[] <- NA
  list(rc = out$code, grad = out$grad, stat = out$stat)
}
