# Bad input is an R error whose message names the argument (and the element, by its labels or
# its 1-based index), raised before the library is called or from the library's own test of
# the element; none crashes. Cases: why, the call, the words the message must have.

y <- stats::setNames(log(c(12, 15, 19, 22, 30, 35, 43, 51, 62, 75) / 1e4), 60:69)
w <- stats::setNames(c(12, 15, 19, 22, 30, 35, 43, 51, 62, 75), 60:69)
Y <- matrix(y, 10, 5, dimnames = list(age = 60:69, year = 2001:2005))
W <- matrix(w, 10, 5, dimnames = dimnames(Y))
us <- us_counts()
frame <- data.frame(age = 60:69, d = c(12, 15, 19, 22, 30, 35, 43, 51, 62, 75), e = 1e4)
with_na <- function(x, at, value = NA) {
  x[at] <- value
  x
}

cases <- list(
  list("lengths differ", quote(graduate(y, w[-1])), "weight has 9 values and y 10"),
  list("shapes differ", quote(graduate(Y, W[, -1])), "weight is 10 x 4 and y 10 x 5"),
  list("names differ", quote(graduate(y, stats::setNames(w, 1:10))), "weight has other names than y"),
  list("a negative weight", quote(graduate(y, with_na(w, 3, -1))),
       "weight\\[\"62\"\\] is -1; it must be finite and not negative"),
  list("a weight that is NA", quote(graduate(unname(y), with_na(unname(w), 2))), "weight\\[2\\] is NA"),
  list("NA with a weight", quote(graduate(with_na(y, 4), w)), "y\\[\"63\"\\] is NA with weight 22"),
  list("NA in a matrix", quote(graduate(with_na(Y, 13), W)), "y\\[\"62\", \"2002\"\\] is NA"),
  list("a value that is not a number", quote(graduate(as.character(y), w)), "y must be a numeric"),
  list("a factor", quote(graduate(factor(y), w)), "y must be a numeric vector or matrix, not a factor"),
  list("a data frame without data =", quote(graduate(frame, w)), "through data ="),
  list("an array of three dimensions", quote(graduate(array(1, c(5, 5, 5)))), "3 dimensions"),
  list("order 5", quote(graduate(y, w, order = 5)), "order is 5: an order must be 1, 2, 3 or 4"),
  list("order 1.5", quote(graduate(y, w, order = 1.5)), "order is 1.5: it must be a whole number"),
  list("too few values", quote(graduate(y[1:4], w[1:4], order = 2)), "order 2 needs at least 5 values"),
  list("a matrix too small", quote(graduate(Y[, 1:4], W[, 1:4], order = 2)), "too small"),
  list("h of 0", quote(graduate(y, w, h = 0)), "h is 0: a given smoothing must be a number above 0"),
  list("h negative", quote(graduate(y, w, h = -1)), "h = NULL chooses it"),
  list("h NA", quote(graduate(y, w, h = NA_real_)), "h is NA"),
  list("v for a vector", quote(graduate(y, w, v = 1)), "v is the smoothing down the columns"),
  list("an unknown criterion", quote(graduate(y, w, criterion = "ml")), "criterion is \"ml\""),
  list("a trend not finite", quote(graduate(y, w, r = Inf)), "r is Inf"),
  list("a factor above 1", quote(graduate(y, w, factor = 2)), "factor is 2: it must be in \\[0, 1\\]"),
  list("a factor without a table", quote(graduate(y, w, factor = 0.3)), "tweight, and table is missing"),
  list("orders named wrongly", quote(graduate(Y, W, order = c(age = 2, year = 2))), "\"h\" and \"v\""),
  list("too few weights", quote(graduate(y, c(1, rep(0, 9)), h = 1)), "fewer than the 2"),
  list("negative deaths", quote(graduate_counts(with_na(w, 2, -3), w * 100)), "deaths\\[\"61\"\\] is -3"),
  list("deaths without exposure", quote(graduate_counts(w, with_na(w * 100, 5, 0))),
       "deaths\\[\"64\"\\] is 30 where exposure is 0"),
  list("exposure NA", quote(graduate_counts(w, with_na(w * 100, 5))), "exposure\\[\"64\"\\] is NA"),
  list("tol negative", quote(graduate_counts(w, w * 100, tol = -1)), "tol is -1"),
  list("maxit not whole", quote(graduate_counts(w, w * 100, maxit = 2.5)), "maxit is 2.5"),
  list("overdispersion NA", quote(graduate_counts(w, w * 100, overdispersion = NA)),
       "overdispersion is NA: it must be TRUE .* or FALSE"),
  list("overdispersion a string", quote(graduate_counts(W, W * 100, overdispersion = "yes")),
       "overdispersion is \"yes\""),
  list("threads negative", quote(graduate(Y, W, threads = -1)), "threads is -1: it must be 0 .* or more"),
  list("threads not whole", quote(graduate_counts(w, w * 100, threads = 1.5)), "threads is 1.5: it must be a whole"),
  list("the iteration cap", quote(graduate_counts(us$deaths[, 1], us$exposure[, 1], h = 1e4, maxit = 2)),
       "did not converge within maxit at h = 10000"),
  list("a data frame missing a column", quote(graduate_counts(d, exposure, data = frame)),
       "exposure = exposure: data has no column \"exposure\"; its columns are \"age\", \"d\", \"e\""),
  list("an age column missing", quote(graduate_counts(d, e, data = frame, age = "x")),
       "age = \"x\": data has no such column"),
  list("an age twice", quote(graduate_counts(d, e, data = rbind(frame, frame[3, ]))), "age 62 twice"),
  list("an expression that fails", quote(graduate(log(d / nothing), d, data = frame)),
       "cannot be evaluated in data"),
  list("data not a data frame", quote(graduate(d, e, data = list(d = 1))), "data must be a data frame"),
  list("names out of order", quote(graduate(stats::setNames(y, c(60:64, 70, 66:69)), unname(w))),
       "must increase: 66 comes after 70"))

test_that("bad input is an R error that names the argument", {
  for (case in cases) {
    if (is.na(case[[3L]])) next
    expect_error(eval(case[[2L]]), case[[3L]], label = case[[1L]])
  }
})

test_that("the library's refusals are conditions with its function and code", {
  e <- tryCatch(graduate(with_na(y, 4), w), error = function(e) e)
  expect_s3_class(e, "tavrel_error")
  expect_identical(c(e[["function"]], as.character(e$code)), c("TavrelFit1", "8"))
  expect_identical(deparse(conditionCall(e)), "graduate(with_na(y, 4), w)")
  e <- tryCatch(graduate_counts(Y * 0 + 5, with_na(W, 13, 0)), error = function(e) e)
  expect_identical(e[["function"]], "TavrelFitCounts2")
  expect_match(conditionMessage(e), "deaths[\"62\", \"2002\"] is 5 where exposure is 0", fixed = TRUE)
})

test_that("graduated values at or below 0 from observations above 0 warn, naming the cells", {
  q <- us_mortality[us_mortality$sex == "male" & us_mortality$year == 2014 & us_mortality$age <= 100, "q"]
  Q <- tapply(us_mortality$q, us_mortality[c("age", "year")], mean)[1:101, as.character(2010:2014)]
  # Unit weights on rates that fall a hundredfold: the graduation runs below 0 at the young ages.
  cases <- list(
    list(quote(graduate(stats::setNames(q, 0:100))), "29 graduated values are at or below 0 \\(at age 0-28\\)"),
    list(quote(graduate(q)), "\\(at positions 1-29\\)"),
    list(quote(graduate(Q)), "at or below 0 \\(at age 0-[0-9]+ and year 2010-2014\\)"),
    list(quote(graduate(unname(Q), h = 1e4)), "\\(at rows 1-[0-9]+ and columns 1-5\\)"))
  for (case in cases)
    expect_warning(eval(case[[1L]]), paste0(case[[2L]], ".*inverse-variance weights.*graduate_counts\\(\\)"))
  expect_no_warning(fine <- graduate(q, 1e5 / q))   # inverse variances of rates on exposures of 1e5
  expect_no_warning(graduate(log(q)))               # values of either sign: nothing to say
  # summary() says it again, and nothing where there is nothing to say.
  expect_match(summary(suppressWarnings(graduate(q)))$notes, "^29 graduated values are at or below 0")
  expect_null(summary(fine)$notes)
  expect_output(print(summary(suppressWarnings(graduate(q)))), "Note: 29 graduated values")
})
