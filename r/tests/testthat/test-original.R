# The four functions of the C library under their own names: the code, the outputs and the
# message as a host program gets them; arrays that do not hold what the call reads refused in R.

q <- us_mortality$q[us_mortality$sex == "male" & us_mortality$year == 2014]

test_that("TavrelL1G and TavrelL2G return the code, the graduation and the message", {
  g <- TavrelL1G(110, 3, 10, 0, 0, q, 1 / q)
  expect_identical(c(g$rc, g$msg), c(0L, ""))
  expect_identical(length(g$grad), 110L)
  expect_equal(g$stat[1], g$stat[2] + 10 * g$stat[3])
  bad <- TavrelL1G(110, 5, 10, 0, 0, q, 1 / q)
  expect_identical(bad$rc, 12L)
  expect_match(bad$msg, "^rc=12\\.  Order must be 1, 2, 3, or 4\\.\r\nC Declare:")
  expect_true(all(is.na(bad$grad)) && all(is.na(bad$stat)))
  expect_identical(TavrelL1G(110, 2, 10, 0, 0, q, replace(1 / q, 7, -1))$rc, 13L)
  Q <- matrix(us_mortality$q[us_mortality$sex == "female" & us_mortality$year >= 2005 &
                               us_mortality$age >= 30 & us_mortality$age < 90], 60)
  grid <- TavrelL2G(60, 10, 2, 2, 10, 1, 0, 0, 0, Q, 1 / Q)
  expect_identical(dim(grid$grad), c(60L, 10L))
  flat <- TavrelL2G(60, 10, 2, 2, 10, 1, 0, 0, 0, as.vector(t(Q)), as.vector(t(1 / Q)))
  expect_identical(flat$grad, as.vector(t(grid$grad)))
  expect_identical(TavrelL2G(60, 10, 2, 2, -1, 1, 0, 0, 0, Q, 1 / Q)$rc, 14L)
})

test_that("SolvEq and MortFn return their results", {
  a <- matrix(c(4, 1, 1, 3), 2)
  s <- SolvEq(2, a, c(1, 2))
  expect_equal(s$x, solve(a, c(1, 2)), tolerance = 1e-15)
  expect_lt(s$result, 1e-15)
  expect_identical(SolvEq(2, matrix(c(1, 0, 2, 0), 2), c(1, 2))$result, -1)
  gompertz <- exp(-9 + 0.1 * (40:60))
  fit <- MortFn(40, 60, 60, 62, 0, 1, FALSE, FALSE, gompertz, rep(1, 21))
  expect_identical(fit$rc, 0L)
  expect_equal(fit$stat[3:4], c(-9, 0.1), tolerance = 1e-12)
  expect_equal(fit$grad, exp(-9 + 0.1 * (60:62)), tolerance = 1e-12)
  expect_identical(MortFn(40, 60, 60, 62, 0, 10, 0, 0, gompertz, rep(1, 21))$rc, 6L)
})

test_that("arrays that do not hold what a call reads are refused", {
  expect_error(TavrelL1G(200, 2, 10, 0, 0, q, 1 / q), "raw must be 200 numbers")
  expect_error(TavrelL1G(110, 2, 10, 0, 0.5, q, 1 / q), "factor is 0.5: tweight is needed")
  expect_error(TavrelL1G(110, 2, 10, 0, NaN, q, 1 / q), "tweight is needed")
  expect_error(TavrelL1G(2^40, 2, 10, 0, 0, q, 1 / q), "n is .*: it must be a whole number")
  expect_error(TavrelL2G(50, 10, 2, 2, 10, 1, 0, 0, 0, matrix(1, 60, 10), 1), "raw is a 60 x 10 matrix")
  expect_error(SolvEq(3, diag(2), 1:3), "a is 2 x 2")
  expect_error(MortFn(40, 60, 60, 62, 0, 1, 0, 0, q[1:10], rep(1, 10)), "raw must be 21 numbers")
})
