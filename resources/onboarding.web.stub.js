// Stands in for the program when the page is opened in an ordinary browser (never bound by it).
var tolvaneWebStub = {
    show: function () { return 2; },
    endOnboarding: function () {}
};
