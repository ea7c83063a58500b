#' United States population mortality rates, 1940-2014
#'
#' The death probabilities of the United States population by sex, year and age, the rates that
#' the Tavrel project bundles with its examples (`examples/data/us-population-mortality.csv`).
#'
#' @format A data frame of 16,500 rows: `sex` (`"male"` or `"female"`), `year` (1940 to 2014),
#'   `age` (0 to 109) and `q`, the probability of dying within the year of age.
#' @examples
#' str(us_mortality)
#' with(subset(us_mortality, sex == "male" & year == 2014), plot(age, q, log = "y"))
"us_mortality"
