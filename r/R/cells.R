# The data of a graduation: numeric vectors, or matrices with ages as rows and years as columns,
# labelled by names() or dimnames(), which the results keep; the columns of a data frame through
# data =; and the gaps among labels that are whole numbers (ages or years), which enter as
# missing cells, with a warning.

# x as a double vector or matrix, its names, dim and dimnames kept.
observations <- function(call, name, x) {
  if (!is.numeric(x) && !is.logical(x) || is.object(x) && !is.matrix(x)) {
    what <- if (is.data.frame(x)) "a data frame (give its columns through data =)" else
      if (is.factor(x)) "a factor" else paste("of type", typeof(x))
    fail(call, name, " must be a numeric vector or matrix, not ", what)
  }
  d <- dim(x)
  if (length(d) > 2L)
    fail(call, name, " has ", length(d), " dimensions: it must be a vector or a matrix")
  if (length(x) > 2147483647)
    fail(call, name, " has ", length(x), " values, more than the 2^31 - 1 that one graduation holds")
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# x checked as by observations(), with the shape (and, when both have them, the labels) of y.
alike <- function(call, name, x, y, base) {
  nx <- names(x)
  if (is.double(x) && !is.object(x) && is.null(dim(x)) && is.null(dim(y)) && length(x) == length(y) &&
      (is.null(nx) || is.null(names(y)) || all(nx == names(y))))
    return(x)
  x <- observations(call, name, x)
  dy <- dim(y)
  if (is.null(dy)) {
    if (!is.null(dim(x)) || length(x) != length(y))
      fail(call, name, " has ", length(x), " values and ", base, " ", length(y),
           ": they must be of one length")
    nx <- names(x)
    ny <- names(y)
    if (!is.null(nx) && !is.null(ny) && any(nx != ny))
      fail(call, name, " has other names than ", base, ": the values are paired by position")
  } else {
    if (!identical(dim(x), dy))
      fail(call, name, " is ", shape_of(x), " and ", base, " ", shape_of(y),
           ": they must be of one shape")
    if (!is.null(dimnames(x)) && !is.null(dimnames(y)) &&
        !identical(unname(dimnames(x)), unname(dimnames(y))))
      fail(call, name, " has other dimnames than ", base, ": the values are paired by position")
  }
  x
}

shape_of <- function(x) {
  d <- dim(x)
  if (is.null(d)) paste(length(x), "values") else paste(d[1L], "x", d[2L])
}

# The labels of a direction as whole numbers, or NULL when they are absent or not all whole
# (strtoi gives NA for a label that is not a 32-bit integer, with no warning).
label_numbers <- function(labels) {
  if (is.null(labels)) return(NULL)
  x <- strtoi(labels, 10L)
  if (anyNA(x)) NULL else x
}

# "42, 57-59": whole numbers as runs.
runs <- function(x) {
  if (!length(x)) return("")
  head <- c(TRUE, diff(x) != 1)
  first <- x[head]
  last <- x[c(head[-1L], TRUE)]
  text <- ifelse(first == last, format(first, scientific = FALSE, trim = TRUE),
                 paste0(format(first, scientific = FALSE, trim = TRUE), "-",
                        format(last, scientific = FALSE, trim = TRUE)))
  if (length(text) > 8L) text <- c(text[1:8], "...")
  paste(text, collapse = ", ")
}

# The cells of every array in cells (a named list, the first the lead whose labels count) with
# the gaps among the labels of each direction filled: fill[[name]] is what a missing cell of that
# array holds (NA for a value, 0 for a weight). Labels that are whole numbers must increase.
# Returns the arrays and filled, a logical vector or matrix of the cells added (NULL: none).
with_gaps <- function(call, cells, fill, what) {
  lead <- cells[[1L]]
  grid <- !is.null(dim(lead))
  labels <- if (grid) dimnames(lead) else names(lead)
  if (is.null(labels)) return(list(cells = cells, filled = NULL))
  if (!grid) labels <- list(labels)
  lead_name <- names(cells)[1L]
  where <- if (grid) c("rownames(", "colnames(") else "names("
  full <- vector("list", length(labels))
  gaps <- character()
  for (k in seq_along(labels)) {
    x <- label_numbers(labels[[k]])
    if (is.null(x) || !is.unsorted(x, strictly = TRUE) && x[length(x)] - x[1L] + 1 == length(x))
      next  # not whole numbers, or consecutive
    step <- diff(x)
    if (any(step <= 0)) {
      i <- which(step <= 0)[1L]
      fail(call, where[k], lead_name, ") are whole numbers, ages or years, that must increase: ",
           labels[[k]][i + 1L], " comes after ", labels[[k]][i], " (order the values first)")
    }
    if (length(x) && x[length(x)] - x[1L] + 1 > length(x)) {
      span <- seq(x[1L], x[length(x)])
      full[[k]] <- list(labels = format(span, scientific = FALSE, trim = TRUE),
                        at = match(x, span))
      gaps <- c(gaps, paste0(if (grid) c("rows ", "columns ")[k], runs(setdiff(span, x))))
    }
  }
  if (!length(gaps)) return(list(cells = cells, filled = NULL))
  warning(simpleWarning(paste0(lead_name, " has no ", if (grid) "rows or columns" else "values",
                               " for ", paste(gaps, collapse = " and "), " between its first and ",
                               "last labels: they enter as missing cells (", what, ") and are ",
                               "graduated"), call))
  spread <- function(a, value) {
    if (!grid) {
      out <- rep(value, length(full[[1L]]$labels))
      out[full[[1L]]$at] <- a
      names(out) <- full[[1L]]$labels
      return(out)
    }
    rows <- if (is.null(full[[1L]])) seq_len(nrow(a)) else full[[1L]]$at
    cols <- if (is.null(full[[2L]])) seq_len(ncol(a)) else full[[2L]]$at
    dn <- dimnames(a)
    if (is.null(dn)) dn <- labels
    n <- c(if (is.null(full[[1L]])) nrow(a) else length(full[[1L]]$labels),
           if (is.null(full[[2L]])) ncol(a) else length(full[[2L]]$labels))
    out <- matrix(value, n[1L], n[2L])
    out[rows, cols] <- a
    for (k in 1:2) if (!is.null(full[[k]])) dn[[k]] <- full[[k]]$labels
    dimnames(out) <- dn
    out
  }
  out <- cells
  for (name in names(cells)) if (!is.null(cells[[name]])) out[[name]] <- spread(cells[[name]], fill[[name]])
  filled <- !spread(array_like(rep_len(TRUE, length(lead)), lead), FALSE)
  list(cells = out, filled = filled)
}

array_like <- function(x, template) {
  dim(x) <- dim(template)
  x
}

# The columns of data that the arguments name: a column's name, bare or as a string, or an
# expression of the columns (log(deaths / exposure), say). exprs: the substituted arguments, by
# the name of their argument; NULL ones are left NULL.
from_data <- function(call, data, exprs, env) {
  if (!is.data.frame(data))
    fail(call, "data must be a data frame, not ", class(data)[1L])
  out <- vector("list", length(exprs))
  names(out) <- names(exprs)
  for (name in names(exprs)) {
    e <- exprs[[name]]
    if (is.null(e)) next
    column <- if (is.symbol(e)) as.character(e) else if (is.character(e) && length(e) == 1L) e
    if (!is.null(column)) {
      if (!column %in% names(data))
        fail(call, name, " = ", column, ": data has no column ", encodeString(column, quote = "\""),
             "; its columns are ", paste(encodeString(names(data), quote = "\""), collapse = ", "))
      out[name] <- list(data[[column]])
    } else {
      value <- tryCatch(eval(e, data, env), error = function(err)
        fail(call, name, " = ", deparse1(e), " cannot be evaluated in data: ", conditionMessage(err)))
      if (length(value) != nrow(data))
        fail(call, name, " = ", deparse1(e), " gives ", length(value), " values for the ",
             nrow(data), " rows of data")
      out[name] <- list(value)
    }
  }
  out
}

# A column of data named by a string argument (age =, year =), or NULL for NULL.
key_column <- function(call, data, name, column) {
  if (is.null(column)) return(NULL)
  if (!is.character(column) || length(column) != 1L || is.na(column))
    fail(call, name, " is ", shown(column), ": it must be the name of a column of data, or NULL")
  if (!column %in% names(data))
    fail(call, name, " = ", encodeString(column, quote = "\""), ": data has no such column; its ",
         "columns are ", paste(encodeString(names(data), quote = "\""), collapse = ", "),
         if (name == "age") " (age = NULL takes the rows in their order)")
  x <- data[[column]]
  if (!is.numeric(x) || anyNA(x) || any(x != trunc(x)))
    fail(call, name, " = ", encodeString(column, quote = "\""), ": its values must be whole ",
         "numbers, none missing")
  x
}

# The columns as vectors named by the ages (ages NULL: the rows in order), or with years as
# matrices of ages by years, each array holding fill[[name]] in the cells that no row gives.
# Returns list(columns, filled), filled marking the cells without a row (NULL: none).
long_cells <- function(call, columns, fill, ages, years, age, year) {
  if (is.null(ages)) return(list(columns = columns, filled = NULL))
  if (is.null(years)) {
    o <- order(ages)
    twice <- which(diff(ages[o]) == 0)
    if (length(twice))
      fail(call, "data has ", age, " ", ages[o][twice[1L]], " twice (rows ", o[twice[1L]], " and ",
           o[twice[1L] + 1L], "): give year = for a table of ages by years, or one row an age")
    labels <- format(ages[o], scientific = FALSE, trim = TRUE)
    for (name in names(columns)) if (!is.null(columns[[name]])) {
      x <- columns[[name]][o]
      names(x) <- labels
      columns[[name]] <- x
    }
    return(list(columns = columns, filled = NULL))
  }
  a <- sort(unique(ages))
  y <- sort(unique(years))
  cell <- match(ages, a) + (match(years, y) - 1L) * length(a)
  twice <- which(duplicated(cell))
  if (length(twice)) {
    i <- twice[1L]
    fail(call, "data has ", age, " ", ages[i], " and ", year, " ", years[i], " twice (rows ",
         which(cell == cell[i])[1L], " and ", i, ")")
  }
  dn <- list(format(a, scientific = FALSE, trim = TRUE), format(y, scientific = FALSE, trim = TRUE))
  names(dn) <- c(age, year)
  empty <- length(a) * length(y) - length(cell)
  if (empty > 0) {
    missing <- setdiff(seq_len(length(a) * length(y)), cell)
    shown_cells <- paste0("(", a[(missing - 1L) %% length(a) + 1L], ", ",
                          y[(missing - 1L) %/% length(a) + 1L], ")")
    if (length(shown_cells) > 5L) shown_cells <- c(shown_cells[1:5], "...")
    warning(simpleWarning(paste0(empty, " cells (", age, ", ", year, ") have no row in data: ",
                                 paste(shown_cells, collapse = ", "), "; they enter as missing ",
                                 "cells and are graduated"), call))
  }
  for (name in names(columns)) if (!is.null(columns[[name]])) {
    m <- matrix(fill[[name]], length(a), length(y), dimnames = dn)
    m[cell] <- columns[[name]]
    columns[[name]] <- m
  }
  filled <- NULL
  if (empty > 0) {
    filled <- matrix(TRUE, length(a), length(y), dimnames = dn)
    filled[cell] <- FALSE
  }
  list(columns = columns, filled = filled)
}

# Whether the labels of x need with_gaps(): some are whole numbers that are not consecutive (or
# long data left cells without a row, filled).
has_gaps <- function(x, filled) {
  if (!is.null(filled)) return(TRUE)
  labels <- if (is.null(dim(x))) list(names(x)) else dimnames(x)
  for (l in labels) {
    n <- label_numbers(l)
    if (!is.null(n) && (is.unsorted(n, strictly = TRUE) || n[length(n)] - n[1L] + 1 != length(n)))
      return(TRUE)
  }
  FALSE
}


# with_gaps() of the arrays, the cells that long data had no row for (filled, or NULL) marked
# as filled too.
gapped <- function(call, arrays, fill, what, filled = NULL) {
  if (!is.null(filled)) {
    arrays$filled <- filled
    fill$filled <- TRUE
  }
  gaps <- with_gaps(call, arrays, fill, what)
  marked <- gaps$cells$filled
  gaps$cells$filled <- NULL
  if (!is.null(marked)) gaps$filled <- if (is.null(gaps$filled)) marked else gaps$filled | marked
  gaps
}
